// The play verb: a circuit plays the maze arena without a window, and the run's receipt is printed
// at the end so that equal receipts mean equal runs.
#include <string>

#include "cli.hpp"
#include "files.hpp"
#include "kelm/fmt.hpp"
#include "kelm/text.hpp"
#include "play/maze.hpp"
#include "play/session.hpp"
#include "v2/grid_builder.hpp"

namespace grid_cli {

namespace {

// Used when --steps is absent, has no following argument, or its value fails parse_u32.
constexpr std::uint32_t DEFAULT_STEPS = 2000;
// Frame count for a bare --trace, an unparsable value, or 0.
constexpr std::uint32_t DEFAULT_TRACE = 80;

// Index of the first argument that is exactly `name`.
std::optional<std::size_t> find_option(const Args& args, std::string_view name) {
    // Matching is exact and takes the first occurrence, so "--steps=5" is not seen as --steps.
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == name) return i;
    return std::nullopt;
}

// The argument after the option's first occurrence, when there is one.
std::optional<std::string> option_value(const Args& args, std::string_view name) {
    auto at = find_option(args, name);
    // An option given as the last argument has no value; callers then fall back exactly as if it
    // were absent, for example a trailing --maze plays the default arena.
    if (!at || *at + 1 >= args.size()) return std::nullopt;
    return args[*at + 1];
}

std::optional<std::uint32_t> option_u32(const Args& args, std::string_view name) {
    // A value parse_u32 refuses becomes empty as well, so a bad --steps silently uses the default.
    auto v = option_value(args, name);
    return v ? kelm::text::parse_u32(*v) : std::nullopt;
}

// Widths count bytes, which equals columns for the ASCII numbers and move names padded here; a
// longer string comes back unchanged.
std::string pad_left(std::string s, std::size_t width) {
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}
std::string pad_right(std::string s, std::size_t width) {
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}

// Reads four bools from b. frame_line passes the drives and offsets 0, 4, 8 and 12 of the 16
// recorded senses, which with pellets_left removed are the wall, pellet, moved and moved2 groups.
std::string bits4(const bool* b) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += b[i] ? '1' : '0';
    return s;
}

std::string frame_line(const play::StepTrace& t) {
    // For step 7 at (6,3) moving up this starts "frame    7  pos=(  6,  3)", with the move name
    // padded to "up    " so the sense columns line up.
    return kelm::fmt("frame {}  pos=({},{})  drives={}  moved={}  w={} p={} m={} m2={}{}",
                     pad_left(std::to_string(t.step), 4), pad_left(std::to_string(t.pos.x), 3),
                     pad_left(std::to_string(t.pos.y), 3), bits4(t.drives.data()),
                     pad_right(std::string(play::move_name(t.moved)), 6), bits4(&t.senses[0]),
                     bits4(&t.senses[4]), bits4(&t.senses[8]), bits4(&t.senses[12]),
                     t.eaten ? " eat" : "");
}

std::expected<std::string, CliError> read_text(const std::string& path, const char* what) {
    auto bytes = read_file_bytes(path);
    // An unreadable file and one that is not valid UTF-8 give the same message and exit code 2, so
    // compile and from_ascii receive only UTF-8 text.
    if (!bytes || !kelm::text::is_valid_utf8(*bytes))
        return cli_error(kelm::fmt("cannot read {}: {}", what, path), 2);
    return std::move(*bytes);
}

}  // namespace

VerbResult cmd_play(const Args& args) {
    const bool quiet = find_option(args, "--quiet").has_value();
    const bool persistent = find_option(args, "--persistent").has_value();
    const std::uint32_t budget = option_u32(args, "--steps").value_or(DEFAULT_STEPS);
    std::optional<std::uint32_t> trace;
    if (find_option(args, "--trace")) {
        std::uint32_t n = option_u32(args, "--trace").value_or(DEFAULT_TRACE);
        // Capped at TRACE_KEEP because the session keeps no more frames; --trace 1000 shows 512.
        trace = n == 0 ? DEFAULT_TRACE : std::min<std::uint32_t>(n, play::TRACE_KEEP);
    }
    const std::optional<std::string> maze_path = option_value(args, "--maze");

    // Option values are not set aside: a value standing before the circuit is taken for it.
    const std::string* circuit = nullptr;
    // For example "play --steps 50 c.kelm" takes "50" as the circuit path.
    for (const std::string& a : args)
        if (!a.starts_with("--")) {
            circuit = &a;
            break;
        }
    // Exit codes: 1 for usage, 2 for unreadable input, compile or maze faults, 3 for a circuit
    // with no drives.
    if (!circuit)
        return cli_error("expected a circuit: vextral play <circuit.kelm> [--steps N] [--maze F] "
                         "[--persistent] [--trace N] [--quiet]", 1);

    auto source = read_text(*circuit, "circuit");
    if (!source) return std::unexpected(source.error());
    auto grid = v2::compile(*source);
    if (!grid) return cli_error("circuit compile error: " + grid.error(), 2);

    play::Maze maze;
    if (maze_path) {
        auto text = read_text(*maze_path, "maze");
        if (!text) return std::unexpected(text.error());
        auto read = play::Maze::from_ascii(*text);
        if (!read) return cli_error("maze error: " + read.error(), 2);
        maze = std::move(*read);
    } else {
        maze = play::Maze::default_arena();
    }

    const std::size_t drives = play::declared_drive_count(*grid);
    // Checked before any header line is printed, so a circuit that cannot steer prints only the
    // error.
    if (drives == 0)
        return cli_error("circuit declares none of the drive outputs (go_up/go_down/go_left/go_right) "
                         "— it cannot steer. The manual's Circuits chapter lists them.", 3);

    if (!quiet) {
        // Printed before the session is built because maze is moved into it below and is not read
        // afterwards.
        out_line(kelm::fmt("The Arena  circuit: {}  ({} switches, {} wires, {} drives declared)",
                           *circuit, grid->switch_count(), grid->wire_count(), drives));
        out_line(kelm::fmt("  maze: {}x{}  pellets: {}  step budget: {}", maze.w, maze.h,
                           maze.pellets_left(), budget));
        out_line("");
    }

    // Both maze and the compiled grid are moved in; pellets are eaten from the session's copy.
    play::Session session = play::Session::with_mode(std::move(maze), std::move(*grid), budget, persistent);
    const play::Outcome outcome = session.run();

    // trace_tail keeps only the last TRACE_KEEP steps, so in a run of 600 steps the first frame
    // shown is step 89, not step 1.
    if (trace) {
        out_line(kelm::fmt("-- trace: the first {} frames of the record --", *trace));
        out_line("    drives bits are up,down,left,right (receipt bit order)");
        std::size_t shown = 0;
        for (const play::StepTrace& t : session.trace_tail) {
            // Stops after exactly *trace frames, or sooner when fewer steps were recorded.
            if (shown++ == *trace) break;
            out_line(frame_line(t));
        }
    }

    if (quiet) {
        out_line(kelm::fmt("{} {} {}/{} steps={} receipt={}", outcome.win ? "WIN" : "LOSS", *circuit,
                           outcome.eaten, outcome.total_pellets, outcome.steps, outcome.receipt));
    } else {
        // first_eat_step counts from 1, as StepTrace::step does.
        std::string first = outcome.first_eat_step ? std::to_string(*outcome.first_eat_step) : "never";
        out_line(kelm::fmt("  {} — {}/{} pellets, {} steps, first meal at step {}",
                           outcome.win ? "CLEARED THE BOARD" : "ran out of budget", outcome.eaten,
                           outcome.total_pellets, outcome.steps, first));
        out_line("  receipt: " + outcome.receipt);
    }
    // Returns the same empty result on a loss as on a win; the outcome is only printed.
    return {};
}

}  // namespace grid_cli
