#include "pulse.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "files.hpp"
#include "kelm/fmt.hpp"
#include "kelm/kcol.hpp"
#include "kelm/simulator.hpp"
#include "kelm/text.hpp"

namespace grid_cli {

namespace {

namespace sim = kelm::simulator;

// Where a pulse stands, for the signal handler that ends it at once.
std::atomic<std::uint64_t> g_batch{0}, g_sweeps{0};
// The run's last word (the stop line, or the line of a finished budget) is said once: by the loop
// that stops before a batch, by the loop that ran out of batches, or by a signal handler that ends
// the run at once; a signal may reach each of the program's threads at the same moment, and
// arrive while the loop is already stopping. Whoever claims it first speaks; the others are quiet.
std::atomic<bool> g_last_word{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");
bool claim_last_word() { return !g_last_word.exchange(true); }
struct sigaction g_prev {};

void write_fd(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Async-signal-safe decimal.
char* put_decimal(char* p, std::uint64_t v) {
    char digits[20];
    int n = 0;
    do digits[n++] = char('0' + v % 10); while (v /= 10);
    while (n) *p++ = digits[--n];
    return p;
}

// The first Ctrl+C or SIGTERM asks the loop to stop before its next batch (the front end's handler
// records it). A second one ends the run at once, mid-batch, with the stop line and the status of
// a stopped pulse: a grid whose batch does not end soon must not be unstoppable.
void on_pulse_signal(int sig) {
    if (!close_requested()) {
        if (g_prev.sa_handler != SIG_DFL && g_prev.sa_handler != SIG_IGN) g_prev.sa_handler(sig);
        return;
    }
    if (!claim_last_word()) return;  // the run is already ending
    char buf[96];
    char* p = buf;
    for (char c : std::string_view("  [pulse] stopped at batch ")) *p++ = c;
    p = put_decimal(p, g_batch.load());
    *p++ = ' ';
    *p++ = '(';
    p = put_decimal(p, g_sweeps.load());
    for (char c : std::string_view(" sweeps)\n")) *p++ = c;
    write_fd(2, std::string_view(buf, static_cast<std::size_t>(p - buf)));
    ::_exit(0);
}

void install_pulse_signals() {
    watch_for_close();
    struct sigaction sa {}, old {};
    sa.sa_handler = on_pulse_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old);
    sigaction(SIGTERM, &sa, nullptr);
    // The front end's handler, which records the first request; never this one again.
    if (old.sa_handler != on_pulse_signal) g_prev = old;
}

// Batch lines bypass the stdout buffer, so a run ended at once by a signal has lost no line.
void batch_line(std::string_view line) {
    flush_out();
    std::string s(line);
    s += '\n';
    write_fd(1, s);
}

std::string outputs_text(const kelm::Grid& g) {
    std::string s;
    for (std::size_t i = 0; i < g.outputs.size(); ++i) {
        if (i) s += ' ';
        s += kelm::fmt("{}={}", g.outputs[i].label, g.energized(g.outputs[i].wire) ? 1 : 0);
    }
    return s;
}

std::size_t changed_count(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += (a[i] != 0) != (b[i] != 0);
    return n;
}

// "{:>N}": right-aligned in N characters, a wider number printed whole.
std::string right(std::uint64_t v, std::size_t width) {
    std::string s = std::to_string(v);
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// The line of batch b, whose last sweep is `sweep`: how many wires changed since `prev`, which
// then moves on to the wires as they stand, and the outputs.
std::string batch_text(std::string_view lead, std::uint64_t b, std::uint64_t sweep,
                       std::vector<std::uint8_t>& prev, const kelm::Grid& g) {
    std::size_t changed = changed_count(prev, g.state.energized);
    prev = g.state.energized;
    return std::string(lead) + right(b, 3) + " (sweep " + right(sweep, 6) + "): " +
           std::to_string(changed) + " changed | " + outputs_text(g);
}

// Publishes the running count for the signal handler with a plain store, no locked instruction.
void run_sweeps(const sim::SweepPlan& plan, kelm::Grid& g, std::uint64_t n) {
    std::uint64_t done = g_sweeps.load(std::memory_order_relaxed);
    for (std::uint64_t i = 0; i < n; ++i) {
        sim::evaluate_sweep(plan, g.state);
        g_sweeps.store(++done, std::memory_order_relaxed);
    }
}

}  // namespace

std::uint64_t count_arg(const Args& args, std::size_t i, std::uint64_t fallback) {
    if (i >= args.size()) return fallback;
    return kelm::text::parse_u64(args[i]).value_or(fallback);
}

std::optional<Perturbation> perturbation_arg(const Args& args) {
    std::size_t at = 0;
    while (at < args.size() && args[at] != "--perturb") ++at;
    if (at == args.size()) return std::nullopt;
    Perturbation p;
    if (at + 1 < args.size() && args[at + 1].find(',') != std::string::npos) {
        Args parts;
        std::string_view rest = args[at + 1];
        for (std::size_t c; (c = rest.find(',')) != std::string_view::npos; rest.remove_prefix(c + 1))
            parts.emplace_back(rest.substr(0, c));
        parts.emplace_back(rest);
        p.label = parts[0];
        p.every = count_arg(parts, 1, 10);
        p.hold = count_arg(parts, 2, 2);
    } else {
        p.label = at + 1 < args.size() ? args[at + 1] : "KICK";
        p.every = count_arg(args, at + 2, 10);
        p.hold = count_arg(args, at + 3, 2);
    }
    if (p.every == 0) p.every = 1;
    return p;
}

PulseRun run_pulse(kelm::Grid& g, std::uint64_t batches, std::uint64_t sweeps,
                   bool (*stop_requested)(), const std::optional<Perturbation>& perturb,
                   void (*line)(std::string_view)) {
    const sim::SweepPlan plan = sim::make_plan(g);
    std::optional<std::size_t> input;
    if (perturb)
        for (std::size_t i = 0; i < plan.inputs.size(); ++i)
            if (plan.inputs[i].label == perturb->label) input = i;
    PulseRun run;
    std::vector<std::uint8_t> prev = g.state.energized;
    for (std::uint64_t b = 0; b < batches; ++b) {
        if (stop_requested()) {
            if (claim_last_word())
                err_line(kelm::fmt("  [pulse] stopped at batch {} ({} sweeps)", b, run.sweeps));
            run.stopped_early = true;
            return run;
        }
        g_batch.store(b);
        if (input) sim::set_input(plan, g.state, *input, b % perturb->every < perturb->hold);
        run_sweeps(plan, g, sweeps);
        run.sweeps += sweeps;
        line(batch_text("  batch ", b, run.sweeps, prev, g));
    }
    return run;
}

VerbResult cmd_pulse(const Args& args) {
    install_pulse_signals();
    if (args.empty())
        return cli_error("expected a netlist file: vextral pulse <file.netlist> [batches] [sweeps]", 1);
    std::uint64_t batches = count_arg(args, 1, 10), sweeps = count_arg(args, 2, 20);
    auto g = load_grid_any(args[0]);
    if (!g) return cli_error("grid load: " + g.error(), 3);
    batch_line(kelm::fmt("PULSE: {}  ({} switches, {} wires) — runs until closed", g->name,
                         g->switch_count(), g->wire_count()));
    PulseRun run = run_pulse(*g, batches, sweeps, close_requested, perturbation_arg(args), batch_line);
    if (!run.stopped_early && claim_last_word())
        batch_line(kelm::fmt("  [pulse] stopped after the batch budget, {} sweeps (give more "
                             "batches, or press Ctrl+C to stop it yourself)", run.sweeps));
    return {};
}

VerbResult cmd_press(const Args& args) {
    Args pos;
    for (const std::string& a : args)
        if (a != "--out") pos.push_back(a);
    if (pos.empty())
        return cli_error("expected: vextral press <file> [batches] [sweeps] --out <file.kcol>", 1);
    std::size_t at = 0;
    while (at < args.size() && args[at] != "--out") ++at;
    if (at == args.size()) return cli_error("press requires --out <file.kcol>", 1);
    if (at + 1 == args.size()) return cli_error("press: --out needs a filename", 1);
    const std::string& input = pos[0];
    const std::string& output = args[at + 1];
    std::uint64_t batches = count_arg(pos, 1, 0), sweeps = count_arg(pos, 2, 4);
    auto g = load_grid_any(input);
    if (!g) return cli_error("press: " + g.error(), 3);
    if (!kelm::text::lower_for_suffix(input).ends_with(".kcol"))
        if (auto kept = keep_source(input, output); !kept) return kept;
    const sim::SweepPlan plan = sim::make_plan(*g);
    for (std::uint64_t b = 0; b < batches; ++b) run_sweeps(plan, *g, sweeps);
    const std::uint64_t detached = batches * sweeps;
    out_line(kelm::fmt("PRESS: {} detached at sweep {} ({} switches, {} wires)", g->name, detached,
                       g->switch_count(), g->wire_count()));
    g->receipts.push_back(kelm::kcol::next_receipt(*g, detached));
    if (auto ok = kelm::kcol::write_kcol(output, *g); !ok)
        return cli_error("press failed: " + ok.error(), 3);
    out_line(kelm::fmt("  pressed -> {} | {} receipt(s) carried, head seq {}", output,
                       g->receipts.size(), g->receipts.back().seq));
    return {};
}

VerbResult cmd_insert(const Args& args) {
    if (args.empty())
        return cli_error("expected: vextral insert <file.kcol> [batches] [sweeps-per-batch]", 1);
    std::uint64_t batches = count_arg(args, 1, 10), sweeps = count_arg(args, 2, 4);
    auto g = kelm::kcol::read_kcol(args[0]);
    if (!g) return cli_error("insert failed: " + g.error(), 3);
    out_line(kelm::fmt("INSERT: {} resumed ({} switches, {} wires) — ready to run", g->name,
                       g->switch_count(), g->wire_count()));
    const sim::SweepPlan plan = sim::make_plan(*g);
    std::vector<std::uint8_t> prev = g->state.energized;
    for (std::uint64_t b = 0; b < batches; ++b) {
        run_sweeps(plan, *g, sweeps);
        out_line(batch_text("  insert batch ", b, (b + 1) * sweeps, prev, *g));
    }
    return {};
}

}  // namespace grid_cli
