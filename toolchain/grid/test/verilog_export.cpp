#include "verilog_export.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "files.hpp"
#include "kelm/fmt.hpp"

namespace grid_test {

namespace {

using kelm::fmt;
using kelm::WireSource;

std::string wire_name(std::size_t w) { return fmt("w{}", w); }

// A switch-fed wire without a delay always equals its switch, at rest (both off) and after every
// sweep, so it is the switch's register under another name and its change is the switch's.
bool is_alias(const kelm::Wire& w) { return w.source.kind == WireSource::Kind::Switch && w.delay == 0; }

// The sweep's change flag: the terms in chunks, each chunk a register set at the clock edge, and
// the flag the OR of the chunks. Registering the chunks keeps every expression small, which the
// Verilog compilers need on large grids.
void emit_changed(std::string& v, const std::vector<std::string>& terms) {
    constexpr std::size_t CHUNK = 64;
    std::string any;
    for (std::size_t i = 0, c = 0; i < terms.size(); i += CHUNK, ++c) {
        std::string expr;
        for (std::size_t k = i; k < std::min(terms.size(), i + CHUNK); ++k)
            expr += (k > i ? " | " : "") + terms[k];
        v += fmt("  reg chg{} = 1'b0;\n  always @(posedge clk) chg{} <= ~rst & ({});\n", c, c, expr);
        any += (c ? " | chg" : "chg") + std::to_string(c);
    }
    v += "  assign changed = " + (any.empty() ? std::string("1'b0") : any) + ";\n";
}

}  // namespace

std::string export_verilog(const kelm::Grid& g, const std::string& module) {
    auto inputs = g.external_inputs();
    std::unordered_map<std::string, std::size_t> input_bit;
    for (std::size_t i = 0; i < inputs.size(); ++i) input_bit[inputs[i]] = i;
    std::size_t nin = std::max<std::size_t>(inputs.size(), 1), nout = std::max<std::size_t>(g.outputs.size(), 1);

    std::string v;
    v += fmt("module {}(input clk, input rst, input [{}:0] ext, output [{}:0] out, output changed);\n",
             module, nin - 1, nout - 1);
    for (std::size_t s = 0; s < g.switch_count(); ++s) v += fmt("  reg s{} = 1'b0;\n", s);
    // Every wire is a name: an input bit, its switch's register (no delay), a constant (high and
    // low never change, at rest or after a sweep), or a register of its own.
    for (std::size_t w = 0; w < g.wire_count(); ++w) {
        const kelm::Wire& wire = g.wires[w];
        if (const std::string* label = wire.external_label())
            v += fmt("  wire {} = ext[{}];\n", wire_name(w), input_bit.at(*label));
        else if (is_alias(wire))
            v += fmt("  wire {} = s{};\n", wire_name(w), wire.source.number);
        else if (wire.source.kind == WireSource::Kind::High || wire.source.kind == WireSource::Kind::Low)
            v += fmt("  wire {} = 1'b{};\n", wire_name(w), wire.source.kind == WireSource::Kind::High ? 1 : 0);
        else
            v += fmt("  reg {} = 1'b0;\n", wire_name(w));
    }
    // One register per switch, its next state decided from the wires as they stand; a reset
    // opens it.
    std::vector<std::string> change;
    for (std::size_t s = 0; s < g.switch_count(); ++s) {
        const kelm::Switch& sw = g.switches[s];
        std::string logic;
        switch (sw.kind) {
            case kelm::SwitchKind::Not:
                logic = sw.inputs.empty() ? "1'b1" : "~" + wire_name(sw.inputs[0]);
                break;
            case kelm::SwitchKind::And:
            case kelm::SwitchKind::Or: {
                const char* op = sw.kind == kelm::SwitchKind::And ? " & " : " | ";
                if (sw.inputs.empty()) logic = sw.kind == kelm::SwitchKind::And ? "1'b1" : "1'b0";
                for (std::size_t k = 0; k < sw.inputs.size(); ++k)
                    logic += (k ? op : "") + wire_name(sw.inputs[k]);
                break;
            }
        }
        v += fmt("  wire n{} = {};\n", s, sw.closes(true) ? logic : "1'b0");
        v += fmt("  always @(posedge clk) s{} <= ~rst & n{};\n", s, s);
        change.push_back(fmt("(s{} ^ n{})", s, s));
    }
    // Wires with a register of their own: replayed weights and delayed switch wires.
    for (std::size_t w = 0; w < g.wire_count(); ++w) {
        const kelm::Wire& wire = g.wires[w];
        std::string name = wire_name(w);
        std::uint64_t src = wire.source.number;
        if (wire.source.kind == WireSource::Kind::Replay) {
            int on = g.switches[src].weight > 0.5f;
            v += fmt("  always @(posedge clk) {} <= ~rst & 1'b{};\n", name, on);
            change.push_back(fmt("({} ^ 1'b{})", name, on));
        } else if (wire.source.kind == WireSource::Kind::Switch && !is_alias(wire)) {
            // The countdown holds the value between updates; a reset clears both, as a freshly
            // loaded grid has them.
            v += fmt("  reg [31:0] h{} = 32'd0;\n", w);
            v += fmt("  always @(posedge clk)\n"
                     "    if (rst) begin h{} <= 32'd0; {} <= 1'b0; end\n"
                     "    else if (h{} == 32'd0) begin h{} <= 32'd{}; {} <= n{}; end\n"
                     "    else h{} <= h{} - 32'd1;\n",
                     w, name, w, w, wire.delay, name, src, w, w);
            change.push_back(fmt("((h{} == 32'd0) & ({} ^ n{}))", w, name, src));
        }
    }
    emit_changed(v, change);
    std::string outs;
    for (std::size_t o = 0; o < g.outputs.size(); ++o)
        outs = (o ? wire_name(g.outputs[o].wire) + ", " : wire_name(g.outputs[o].wire)) + outs;
    v += "  assign out = {" + (g.outputs.empty() ? std::string("1'b0") : outs) + "};\n";
    v += "endmodule\n";
    return v;
}

std::string export_testbench(const kelm::Grid& g, const std::string& module) {
    std::size_t n = g.external_inputs().size();
    std::size_t nin = std::max<std::size_t>(n, 1), nout = std::max<std::size_t>(g.outputs.size(), 1);
    std::string v;
    v += "module tb;\n  reg clk = 1'b0;\n  reg rst = 1'b0;\n";
    v += fmt("  reg [{}:0] ext;\n  wire [{}:0] out;\n  wire changed;\n", nin - 1, nout - 1);
    v += fmt("  {} m(.clk(clk), .rst(rst), .ext(ext), .out(out), .changed(changed));\n", module);
    v += "  integer c, k, j, settled;\n";
    v += "  task tick; begin #1 clk = 1'b1; #1 clk = 1'b0; end endtask\n";
    v += "  initial begin\n";
    v += fmt("    for (c = 0; c < {}; c = c + 1) begin\n", std::uint64_t{1} << n);
    v += "      ext = c; rst = 1'b1; tick; rst = 1'b0; settled = 0;\n";
    v += "      for (k = 1; k <= 1000 && settled == 0; k = k + 1) begin tick; if (!changed) settled = k; end\n";
    v += "      if (settled == 0) $display(\"ROW %0d DIVERGED\", c);\n";
    v += "      else begin $write(\"ROW %0d \", c);\n";
    v += fmt("        for (j = 0; j < {}; j = j + 1) $write(\"%0d\", out[j]);\n", g.outputs.size());
    v += "        $display(\"\");\n      end\n    end\n    $finish;\n  end\nendmodule\n";
    return v;
}

std::map<std::uint64_t, std::string> testbench_rows(const std::string& vvp_output) {
    std::map<std::uint64_t, std::string> rows;
    std::istringstream in(vvp_output);
    std::string tag, value;
    std::uint64_t combo;
    while (in >> tag) {
        if (tag != "ROW") continue;
        in >> combo;
        std::getline(in, value);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        rows[combo] = value;
    }
    return rows;
}

bool have_iverilog() {
    for (const char* tool : {"iverilog", "vvp"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) return false;
    return true;
}

std::expected<std::map<std::uint64_t, std::string>, std::string> iverilog_rows(const kelm::Grid& grid,
                                                                               const std::filesystem::path& dir) {
    std::ofstream(dir / "model.v") << export_verilog(grid);
    std::ofstream(dir / "tb.v") << export_testbench(grid);
    std::string build = "cd '" + dir.string() + "' && iverilog -o model.vvp model.v tb.v && vvp -n model.vvp >vvp.out";
    if (std::system(build.c_str()) != 0) return std::unexpected(build);
    return testbench_rows(grid_cli::read_file_bytes((dir / "vvp.out").string()).value_or(""));
}

}  // namespace grid_test
