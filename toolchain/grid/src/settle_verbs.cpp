// The settling verbs: kelm and wire settle a grid for every combination of its external inputs;
// grid lowers a circuit to its compiled-grid text file.
#include <cstdint>
#include "kelm/fmt.hpp"

#include "cli.hpp"
#include "files.hpp"
#include "kelm/simulator.hpp"
#include "kelm/text.hpp"
#include "v2/tools.hpp"

namespace grid_cli {

namespace {

namespace sim = kelm::simulator;

VerbResult no_gpu(const Args& args) {
    for (const std::string& a : args)
        if (a == "--gpu")
            return cli_error("--gpu is not in this release: grids settle on the processor. Run the "
                             "command without it.", 1);
    return {};
}

VerbResult enumerable(std::size_t n) {
    if (n > MAX_ENUM_INPUTS)
        return cli_error(kelm::fmt("{} external inputs have too many combinations to run one by "
                                     "one: use vextral trace", n), 1);
    return {};
}

// Input i is on when bit i of k is set; "-" when there are no inputs.
std::string bits_text(std::uint64_t k, std::size_t n) {
    if (n == 0) return "-";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += (k >> i) & 1 ? '1' : '0';
    }
    return s;
}

std::string outputs_text(const kelm::Grid& g, const kelm::RunState& st) {
    std::string s;
    for (std::size_t i = 0; i < g.outputs.size(); ++i) {
        if (i) s += "  ";
        s += g.outputs[i].label;
        s += st.energized[g.outputs[i].wire] ? "=1" : "=0";
    }
    return s;
}

void apply_combination(const sim::SweepPlan& plan, kelm::RunState& st, std::uint64_t k) {
    sim::reset(plan, st);
    for (std::size_t i = 0; i < plan.inputs.size(); ++i) sim::set_input(plan, st, i, (k >> i) & 1);
}

void print_kelm_result(const kelm::Grid& g, const sim::SettleResult& r, std::uint64_t k,
                       std::size_t n, std::uint64_t combinations) {
    if (!r.converged())
        err_line(kelm::fmt("  DIVERGED after {} iterations — circuit oscillates", r.iterations));
    else if (combinations < 2)
        out_line(kelm::fmt("  {} → {}", g.name, outputs_text(g, g.state)));
    else
        out_line(kelm::fmt("  [{}] {} → {}", bits_text(k, n), g.name, outputs_text(g, g.state)));
}

}  // namespace

VerbResult cmd_kelm(const Args& args) {
    if (auto r = no_gpu(args); !r) return r;
    if (args.empty())
        return cli_error("expected a .netlist file: vextral kelm <file.netlist|file.kelm|file.kgrid>", 1);
    auto loaded = load_grid_any(args[0]);
    if (!loaded) return cli_error("grid load error: " + loaded.error(), 2);
    kelm::Grid& g = *loaded;
    const sim::SweepPlan plan = sim::make_plan(g);
    const std::size_t n = plan.inputs.size();
    if (n == 0) {
        sim::reset(plan, g.state);
        sim::SettleResult r = sim::settle(plan, g.state);
        print_kelm_result(g, r, 0, 0, 0);
        if (!r.converged()) return cli_error("grid diverged — circuit did not settle", 3);
        return {};
    }
    if (auto r = enumerable(n); !r) return r;
    out_line("KELM Grid: " + g.name);
    out_line(kelm::fmt("switches: {}  wires: {}  inputs: {}  outputs: {}", g.switch_count(),
                         g.wire_count(), n, g.outputs.size()));
    out_line("");
    const std::uint64_t combinations = std::uint64_t{1} << n;
    bool diverged = false;
    // Every combination runs on the one grid: runs reset wires and switches but not the delay
    // countdowns, which carry over from one combination to the next.
    for (std::uint64_t k = 0; k < combinations; ++k) {
        apply_combination(plan, g.state, k);
        sim::SettleResult r = sim::settle(plan, g.state);
        diverged |= !r.converged();
        print_kelm_result(g, r, k, n, combinations);
    }
    if (diverged) return cli_error("one or more input combinations diverged", 3);
    return {};
}

VerbResult cmd_wire(const Args& args) {
    if (auto r = no_gpu(args); !r) return r;
    if (args.empty()) return cli_error("expected a .kelm file: vextral wire <file.kelm>", 1);
    auto loaded = load_grid_any(args[0]);
    if (!loaded) return cli_error("wire: " + loaded.error(), 2);
    const kelm::Grid& g = *loaded;
    out_line(kelm::fmt("KELM v2  switches: {}  wires: {}", g.switch_count(), g.wire_count()));
    const sim::SweepPlan plan = sim::make_plan(g);
    const std::size_t n = plan.inputs.size();
    out_line("");
    if (auto r = enumerable(n); !r) return r;
    const std::uint64_t combinations = std::uint64_t{1} << n;
    // Each combination starts from the grid as loaded. A reset rewrites every switch and wire, so
    // only the countdowns need copying back for a fresh start.
    kelm::RunState st = g.state;
    for (std::uint64_t k = 0; k < combinations; ++k) {
        st.wire_hold = g.state.wire_hold;
        apply_combination(plan, st, k);
        sim::SettleResult r = sim::settle(plan, st);
        if (r.converged())
            out_line(kelm::fmt("  [{}] → {}", bits_text(k, n), outputs_text(g, st)));
        else
            err_line(kelm::fmt("  [{}] → DIVERGED after {} iterations", bits_text(k, n), r.iterations));
    }
    return {};
}

VerbResult cmd_grid(const Args& args) {
    std::optional<std::string> out;
    std::optional<std::string> input;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--out") {
            if (i + 1 < args.size()) out = args[++i];
            else out.reset();
        } else if (a.starts_with("--out=")) {
            out = a.substr(6);
        } else if (!a.starts_with("-")) {
            if (!input) input = a;
        }
    }
    if (!input)
        return cli_error("expected a source file: vextral grid <file.kelm|file.netlist> [-o <out.kgrid>]", 1);
    if (kelm::text::lower_for_suffix(*input).ends_with(".kgrid"))
        return cli_error(*input + " is already a compiled grid — nothing to lower", 1);
    std::string output = out ? *out : default_grid_output(*input);
    auto loaded = load_grid_any(*input);
    if (!loaded) return cli_error("grid: " + loaded.error(), 2);
    const kelm::Grid& g = *loaded;
    if (auto r = keep_source(*input, output); !r) return r;
    // A file that would not load again (a name with a tab or line feed, a grid without wires) is
    // refused, as press refuses it, rather than written and reported as written.
    std::string text = v2::serialize_grid(g);
    if (auto why = v2::kgrid_unloadable(g, text))
        return cli_error(kelm::fmt("grid: cannot write {}: {}", output, *why), 3);
    if (auto w = replace_file(output, text); !w)
        return cli_error(kelm::fmt("grid: cannot write {}: {}", output, w.error()), 3);
    std::size_t delayed = 0;
    for (const kelm::Wire& w : g.wires) delayed += w.delay != 0;
    out_line(kelm::fmt("grid  {}  switches: {}  wires: {}  delayed: {}", *input, g.switch_count(),
                         g.wire_count(), delayed));
    out_line(kelm::fmt("  wrote {} ({} bytes — loads with no parser)", output, text.size()));
    return {};
}

}  // namespace grid_cli
