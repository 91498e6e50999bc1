/*
 * Implements the source tools. format re-indents raw text line by line without parsing it. lint
 * parses the source and walks the statement tree recursively, with two NameSets shared across the
 * recursion, so a definition anywhere counts for a call anywhere; undefined calls are reported
 * only after the whole walk. inspect, estimate_depth and truth_table only read a compiled
 * kelm::Grid, and truth_table runs each row on a copy of its run state under one simulator plan.
 * trace runs the simulator on the caller's grid and leaves it in its settled state.
 */
#include "v2/source_tools.hpp"

#include <algorithm>

#include "kelm/fmt.hpp"
#include "kelm/simulator.hpp"
#include "kelm/text.hpp"

namespace v2::tools {

namespace {

namespace text = kelm::text;
using kelm::WireSource;

// Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
std::size_t char_count(std::string_view s) {
    // For example, "a" followed by a two-byte sequence has three bytes but counts as 2, because
    // the continuation byte matches 10xxxxxx.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Pads on the left, counting characters rather than bytes. Text wider than `width` is not cut, so
// that row's column runs wider.
void right_align(std::string& out, std::string_view s, std::size_t width) {
    std::size_t n = char_count(s);
    if (n < width) out.append(width - n, ' ');
    out += s;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

}  // namespace

std::string_view severity_word(Severity s) {
    switch (s) {
        case Severity::Error: return "error:";
        case Severity::Warning: return "warn:";
        case Severity::Info: return "info:";
    }
    // Reached only for a value outside the three enumerators.
    return "info:";
}

// `seen` rejects a repeat, so `order` holds each name once, at the position of its first
// insertion.
bool NameSet::insert(const std::string& name) {
    if (!seen.insert(name).second) return false;
    order.push_back(name);
    return true;
}

// Depth never decreases: each header adds a level for every later line. For example, "tool t()",
// "region r", "x" come out at 0, 4 and 8 blanks. A header is recognized only by its keyword
// followed by a blank, so a keyword followed by a tab, or a keyword inside a comment, opens no
// level.
std::string format(std::string_view source) {
    std::string out;
    std::size_t depth = 0;
    for (auto [no, line] : text::split_lines(source)) {
        std::size_t hash = line.find('#');
        std::string_view content = text::trim(line.substr(0, hash));
        // When there is no '#', `hash` is npos, so `content` is the whole line and `comment` is
        // left empty.
        std::string_view comment = hash == line.npos ? std::string_view() : text::trim(line.substr(hash));
        // A line that is only whitespace becomes an empty line, with its blanks dropped.
        if (content.empty() && comment.empty()) {
            out += '\n';
            continue;
        }
        bool header = content.starts_with("tool ") || content.starts_with("region ") ||
                      content.starts_with("organism ");
        out.append(4 * depth, ' ');
        out += content;
        // Two blanks go between code and comment. A comment-only line is written at the current
        // depth, and the comment keeps its leading '#'.
        if (!content.empty() && !comment.empty()) out += "  ";
        out += comment;
        out += '\n';
        // Depth is raised after the header is written, so the header itself stays at the outer
        // level.
        depth += header;
    }
    return out;
}

void lint_statement(const Statement& st, std::vector<Diagnostic>& out, NameSet& defined,
                    NameSet& called) {
    auto note = [&](Severity s, std::string m) { out.push_back({0, s, std::move(m)}); };
    switch (st.kind) {
        case Statement::Kind::ToolDef:
            if (!defined.insert(st.name)) note(Severity::Warning, kelm::fmt("tool '{}' redefined", st.name));
            if (st.params.empty()) note(Severity::Warning, kelm::fmt("tool '{}' has no parameters", st.name));
            if (st.outputs.empty()) note(Severity::Warning, kelm::fmt("tool '{}' has no outputs", st.name));
            for (const Statement& s : st.body) lint_statement(s, out, defined, called);
            break;
        case Statement::Kind::ToolCall:
            // A repeated call adds nothing, so each name is reported at most once, at its first
            // call.
            called.insert(st.name);
            if (st.outputs.empty()) note(Severity::Info, kelm::fmt("tool call '{}' has no outputs", st.name));
            break;
        case Statement::Kind::Region:
        case Statement::Kind::Organism:
            for (const Statement& s : st.body) lint_statement(s, out, defined, called);
            break;
        case Statement::Kind::Ext:
        case Statement::Kind::Out:
        case Statement::Kind::Wire:
            break;
    }
}

std::vector<Diagnostic> lint(std::string_view source) {
    auto program = parse(source);
    // A parse error becomes the only diagnostic, with its line read back from the error text.
    if (!program) return {{extract_line_from_error(program.error()), Severity::Error, program.error()}};
    std::vector<Diagnostic> out;
    NameSet defined, called;
    for (const Statement& st : program->statements) lint_statement(st, out, defined, called);
    // In the order of first calls, so the same source always lints the same way.
    for (const std::string& name : called.order)
        if (!defined.contains(name))
            out.push_back({0, Severity::Error, kelm::fmt("tool '{}' called but never defined", name)});
    // The statement count covers top-level statements only. The tool counts are distinct names
    // across the whole tree, and this summary is always the last diagnostic.
    out.push_back({0, Severity::Info,
                   kelm::fmt("{} statements, {} tools defined, {} tools called", program->statements.size(),
                             defined.order.size(), called.order.size())});
    return out;
}

std::uint64_t extract_line_from_error(std::string_view error) {
    if (!error.starts_with("line ")) return 0;
    std::size_t colon = error.find(':');
    if (colon == error.npos) return 0;
    return text::parse_u64(error.substr(5, colon - 5)).value_or(0);
}

// Repeated relaxation: each output wire of a switch gets one more than the deepest of its inputs,
// until a pass raises nothing. A chain of two switches written in reverse order needs a second
// pass to reach depth 2. The limit of switches+1 passes stops a loop: one switch feeding its own
// input rises to 2 after two passes.
std::uint64_t estimate_depth(const kelm::Grid& g) {
    std::vector<std::uint64_t> depth(g.wires.size(), 0);
    for (std::size_t pass = 0; pass <= g.switches.size(); ++pass) {
        bool raised = false;
        for (const kelm::Switch& s : g.switches) {
            std::uint64_t d = 0;
            for (std::uint32_t w : s.inputs) d = std::max(d, depth[w]);
            ++d;
            for (std::uint32_t w : s.outputs)
                if (depth[w] < d) depth[w] = d, raised = true;
        }
        if (!raised) break;
    }
    return depth.empty() ? 0 : *std::max_element(depth.begin(), depth.end());
}

std::string inspect(const kelm::Grid& g) {
    std::size_t kinds[3] = {0, 0, 0};
    // Each kind's enum value is used as its index, and the three counters are printed as AND, OR
    // and NOT.
    for (const kelm::Switch& s : g.switches) ++kinds[static_cast<int>(s.kind)];
    std::size_t ext = 0, driven = 0, high = 0, low = 0;
    std::vector<std::string> ext_labels, out_labels;
    for (const kelm::Wire& w : g.wires) switch (w.source.kind) {
        case WireSource::Kind::External: ++ext, ext_labels.push_back(w.source.label); break;
        case WireSource::Kind::Switch:
        // Replay-sourced wires are counted together with switch-driven ones.
        case WireSource::Kind::Replay: ++driven; break;
        case WireSource::Kind::High: ++high; break;
        case WireSource::Kind::Low: ++low; break;
    }
    for (const kelm::Output& o : g.outputs) out_labels.push_back(o.label);
    std::string r = kelm::fmt("KELM Grid: {}\n  Switches:  {}\n  Wires:     {}\n  Outputs:   {}\n", g.name,
                              g.switches.size(), g.wires.size(), g.outputs.size());
    r += kelm::fmt("  Switch breakdown: {} AND, {} OR, {} NOT\n", kinds[0], kinds[1], kinds[2]);
    r += kelm::fmt("  Wire sources: {} external, {} switch-driven, {} high, {} low\n", ext, driven, high, low);
    if (!ext_labels.empty()) r += "  External inputs: " + joined(ext_labels, ", ") + "\n";
    if (!out_labels.empty()) r += "  Output wires: " + joined(out_labels, ", ") + "\n";
    r += kelm::fmt("  Max switch depth: ~{}\n", estimate_depth(g));
    return r;
}

// Column widths: each output column is max(3, label length). The input column is W = L*n + (n-1),
// where L is the longest input label, at least 3. For example, inputs a and b give W = 7, and the
// row bits "0 1" are right-aligned in 7.
std::string truth_table(const kelm::Grid& g) {
    const std::vector<std::string> inputs = g.external_inputs();
    const std::size_t n = inputs.size();
    std::size_t L = 3, M = 3;
    for (const std::string& l : inputs) L = std::max(L, l.size());
    for (const kelm::Output& o : g.outputs) M = std::max(M, o.label.size());
    const std::size_t W = n ? L * n + (n - 1) : 0;
    std::string t;
    right_align(t, "IN", W);
    t += "  ";
    for (const kelm::Output& o : g.outputs) right_align(t, o.label, M), t += "  ";
    t += '\n';
    // Every row starts from the grid as it was handed in (a fresh copy of its run state, delay
    // countdowns included), so the rows do not influence each other; one plan serves them all.
    namespace sim = kelm::simulator;
    const sim::SweepPlan plan = sim::make_plan(g);
    // Input i takes bit i of the row number, so input 0 varies fastest. Above 20 inputs, only the
    // lowest 20 vary and the rest stay 0 in every row. With no inputs there is one row, marked
    // "-".
    const std::uint64_t rows = std::uint64_t{1} << std::min(n, MAX_TRUTH_INPUTS);
    std::string bits;
    kelm::RunState st;
    for (std::uint64_t c = 0; c < rows; ++c) {
        st = g.state;
        sim::reset(plan, st);
        bits.clear();
        for (std::size_t i = 0; i < n; ++i) {
            bool on = (c >> i) & 1;
            sim::set_input(plan, st, i, on);
            if (i) bits += ' ';
            bits += on ? '1' : '0';
        }
        // If settling did not converge, every output in that row shows "?".
        const bool settled = sim::settle(plan, st).converged();
        right_align(t, n ? std::string_view(bits) : "-", W);
        t += "  ";
        for (const kelm::Output& o : g.outputs) {
            right_align(t, !settled ? "?" : st.energized[o.wire] ? "1" : "0", M);
            t += "  ";
        }
        t += '\n';
    }
    return t;
}

// The echoed inputs are the pairs exactly as given, including names the grid may not have. On
// divergence, the report ends with the simulator's iteration count and lists no outputs.
std::string trace(kelm::Grid& g, const std::vector<std::pair<std::string, bool>>& inputs) {
    std::string r = "KELM Trace: " + g.name + "\nInputs: ";
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (i) r += ' ';
        r += inputs[i].first + (inputs[i].second ? "=1" : "=0");
    }
    r += "\n\n";
    auto settled = kelm::simulator::run(g, inputs);
    if (!settled)
        return r + kelm::fmt("DIVERGED after {} iterations — circuit oscillates\n", settled.error().iterations);
    r += "Settled.\nOutputs:\n";
    for (const auto& [label, on] : *settled) r += "  " + label + (on ? " = 1\n" : " = 0\n");
    return r;
}

}  // namespace v2::tools
