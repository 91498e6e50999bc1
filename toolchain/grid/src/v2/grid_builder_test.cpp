#include "v2/grid_builder.hpp"

#include <gtest/gtest.h>

#include "kelm/simulator.hpp"

namespace kelm {
// Shows sources in their text form when an expectation fails.
inline void PrintTo(const WireSource& s, std::ostream* os) { *os << s.to_text(); }
}  // namespace kelm

namespace v2 {
namespace {

using kelm::Grid;
using kelm::WireSource;

Grid build(std::string_view src) {
    auto g = compile(src);
    EXPECT_TRUE(g.has_value()) << (g ? "" : g.error());
    return g ? std::move(*g) : Grid();
}

const kelm::Wire& named(const Grid& g, std::string_view name) {
    for (const auto& w : g.wires)
        if (w.name == name) return w;
    throw std::runtime_error("no wire " + std::string(name));
}

// Settles one combination (input labels set on) and answers the outputs as "name=0/1" text.
std::string outputs_for(const Grid& g, std::vector<std::pair<std::string, bool>> inputs) {
    Grid copy = g.clone();
    auto r = kelm::simulator::run(copy, inputs);
    if (!r) return "DIVERGED";
    std::string s;
    for (auto& [label, on] : *r) s += label + (on ? "=1 " : "=0 ");
    return s;
}

TEST(GridBuilder, HalfAdderShape) {
    Grid g = build("ext a\next b\nout sum\nout carry\n\nwire 1 to sum when a = 1 and b = 0\n"
                   "wire 1 to sum when a = 0 and b = 1\nwire 1 to carry when a = 1 and b = 1\n");
    EXPECT_EQ(g.name, "kelm_v2");
    EXPECT_EQ(g.switch_count(), 9u);
    EXPECT_EQ(g.wire_count(), 16u);
    EXPECT_EQ(g.wires[4].name, "1");
    EXPECT_EQ(g.wires[4].source, WireSource::high());
    for (std::size_t i = 0; i < g.wire_count(); ++i) EXPECT_EQ(g.wires[i].id, 100000 + i);
    EXPECT_EQ(g.switches[6].name, "or_6");
    EXPECT_EQ(g.wires[2].source, WireSource::from_switch(6));
}

TEST(GridBuilder, ConstantAndPrefixedNames) {
    Grid g = build("wire 0 to a\nwire false to b\nwire low to c\nwire true to d\nwire high to e\n"
                   "wire ext:p to f\nwire other to g\n");
    EXPECT_EQ(named(g, "d").source, WireSource::high());
    EXPECT_EQ(named(g, "e").source, WireSource::high());
    EXPECT_EQ(named(g, "ext:p").source, WireSource::external("p"));
    EXPECT_EQ(named(g, "f").source, WireSource::external("p"));
    for (const char* n : {"a", "b", "c", "g"}) EXPECT_EQ(named(g, n).source, WireSource::low()) << n;
}

TEST(GridBuilder, DriverRule) {
    // A copy of a declared input's source makes a second input wire with the same label.
    Grid g = build("ext a\nwire a to d\n");
    EXPECT_EQ(named(g, "d").source, WireSource::external("a"));
    EXPECT_EQ(g.external_inputs(), (std::vector<std::string>{"a"}));
    // The copy is taken when the statement builds: a later driver of the source does not reach it.
    g = build("wire s to d\nwire 1 to s\n");
    EXPECT_EQ(named(g, "d").source, WireSource::low());
    // Three drivers: two Ors, the second joining the first Or and the third driver.
    g = build("ext a\next b\next c\nwire 1 to d when a\nwire 1 to d when b\nwire 1 to d when c\n");
    EXPECT_EQ(g.switch_count(), 5u);
    EXPECT_EQ(g.switches[4].kind, kelm::SwitchKind::Or);
    EXPECT_EQ(named(g, "d").source, WireSource::from_switch(4));
    EXPECT_EQ(g.wires[g.switches[4].inputs[0]].source, WireSource::from_switch(2));
    EXPECT_EQ(g.wires[g.switches[4].inputs[1]].source, WireSource::from_switch(3));
    // The same input twice is an equal source: no Or.
    g = build("ext a\nwire a to d\nwire a to d\n");
    EXPECT_EQ(g.switch_count(), 0u);
    // A name used before its ext stays what it was; the ext adds nothing.
    g = build("wire a to d\next a\n");
    EXPECT_TRUE(g.external_inputs().empty());
    EXPECT_EQ(g.wire_count(), 2u);
}

TEST(GridBuilder, ConditionsChainAndsAndNegate) {
    Grid g = build("ext a\next b\nout y\nwire 1 to y when a but b\n");
    // but b asks b = 0: an And with a, then an And with Not b.
    EXPECT_EQ(g.switch_count(), 3u);
    EXPECT_EQ(g.switches[1].kind, kelm::SwitchKind::Not);
    EXPECT_EQ(outputs_for(g, {{"a", true}, {"b", false}}), "y=1 ");
    EXPECT_EQ(outputs_for(g, {{"a", true}, {"b", true}}), "y=0 ");
    EXPECT_EQ(outputs_for(g, {{"a", false}, {"b", false}}), "y=0 ");
}

TEST(GridBuilder, ToolCalls) {
    const char* xor_tool =
        "tool xor2(p q) to r\n"
        "    wire 1 to r when p = 1 and q = 0\n"
        "    wire 1 to r when p = 0 and q = 1\n";
    Grid g = build(std::string(xor_tool) + "ext a\next b\next c\nout o\nxor2(a b) to t\nxor2(t c) to o\n");
    for (int k = 0; k < 8; ++k) {
        bool a = k & 1, b = k & 2, c = k & 4;
        EXPECT_EQ(outputs_for(g, {{"a", a}, {"b", b}, {"c", c}}), std::string("o=") + ((a ^ b ^ c) ? "1 " : "0 "));
    }
    // A call may stand before its definition; a later definition replaces an earlier one.
    g = build("out o\nt() to o\ntool t() to r\n    wire 0 to r\ntool t() to r\n    wire 1 to r\n");
    EXPECT_EQ(outputs_for(g, {}), "o=1 ");
}

TEST(GridBuilder, ToolOutputsAndInternalNames) {
    // Surplus call outputs are ignored; a surplus tool output drives the grid's wire of its name.
    Grid g = build("tool t() to r s\n    wire 1 to r\n    wire 1 to s\nout s\nout x\nt() to x\n");
    EXPECT_EQ(outputs_for(g, {}), "s=1 x=1 ");
    g = build("tool t() to r\n    wire 1 to r\nout x\nout y\nt() to x y\n");
    EXPECT_EQ(outputs_for(g, {}), "x=1 y=0 ");
    // An out in a tool's body adds one output per call under the resolved name.
    g = build("tool t(p) to r\n    out p\n    wire p to r\next a\next b\nt(a) to u\nt(b) to v\n");
    ASSERT_EQ(g.outputs.size(), 2u);
    EXPECT_EQ(g.outputs[0].label, "a");
    EXPECT_EQ(g.outputs[1].label, "b");
    // Two calls that drive the same internal wire join it through an Or.
    g = build("tool t(p) to r\n    wire 1 to inner when p\n    wire inner to r\next a\next b\n"
              "out inner\nt(a) to u\nt(b) to v\n");
    ASSERT_EQ(g.switch_count(), 3u);
    EXPECT_EQ(g.switches[2].kind, kelm::SwitchKind::Or);
    EXPECT_EQ(outputs_for(g, {{"a", false}, {"b", true}}), "inner=1 ");
}

TEST(GridBuilder, Errors) {
    struct { const char* src; const char* error; } cases[] = {
        {"t()", "tool 't' is not defined"},
        {"region r\n    tool t()\n        out x\nt()", "tool 't' is not defined"},
        {"tool t(a b)\nt(x)", "tool 't' expects 2 args, got 1"},
        {"tool t()\n    t()\nt()", "tool 't' calls itself (t -> t), so it would expand without end"},
        {"tool a()\n    b()\ntool b()\n    a()\na()",
         "tool 'a' calls itself (a -> b -> a), so it would expand without end"},
        {"wire a to b when c = 9", "line 1: condition value must be 0 or 1, got '9'"},
    };
    for (auto& c : cases) {
        auto g = compile(c.src);
        ASSERT_FALSE(g.has_value()) << c.src;
        EXPECT_EQ(g.error(), c.error) << c.src;
    }
}

TEST(GridBuilder, LimitsStopMultiplyingTools) {
    // Each tool calls the one before it twice: 2^40 copies of the innermost body.
    auto doubling = [](std::string body) {
        std::string src = "tool t0(x)\n    " + body + "\n";
        for (int i = 1; i <= 40; ++i) {
            std::string prev = "    t" + std::to_string(i - 1) + "(x)\n";
            src += "tool t" + std::to_string(i) + "(x)\n" + prev + prev;
        }
        return src + "t40(q)\n";
    };
    // Refused before anything is built, under the default bounds too, whatever the body holds.
    for (const char* body : {"wire 1 to x when x", "ext x"}) {
        auto g = compile(doubling(body));
        ASSERT_FALSE(g.has_value()) << body;
        EXPECT_EQ(g.error(), "circuit too large: tool calls expand it past 16777216 statements and conditions")
            << body;
    }
    // Conditions count: one statement with five conditions, called twice, is twelve.
    std::string five = "tool t(x)\n    wire 1 to x when a and b and c and d and e\nt(p)\nt(q)\n";
    EXPECT_TRUE(compile(five, BuildLimits{1000, 12, 10}).has_value());
    auto g = compile(five, BuildLimits{1000, 11, 10});
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), "circuit too large: tool calls expand it past 11 statements and conditions");
    // The expansion is measured first: the plain statements before the call, which alone pass the
    // bound on parts, are never built.
    std::string plain;
    for (int i = 0; i < 20; ++i) plain += "wire 1 to w" + std::to_string(i) + " when a\n";
    g = compile(plain + doubling("ext x"), BuildLimits{10, 5000, 100});
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), "circuit too large: tool calls expand it past 5000 statements and conditions");
    g = compile(plain, BuildLimits{10, 5000, 100});
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), "circuit too large: it grows past 10 switches and wires");
    // An error met before the bound is passed is the one reported.
    g = compile("nosuch()\n" + doubling("ext x"), BuildLimits{1000, 5000, 100});
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), "tool 'nosuch' is not defined");
    // A chain of distinct tools deeper than the bound.
    std::string deep;
    for (int i = 0; i < 20; ++i) deep += "tool t" + std::to_string(i) + "()\n    t" + std::to_string(i + 1) + "()\n";
    deep += "tool t20()\n    out z\nt0()\n";
    g = compile(deep, BuildLimits{1000, 5000, 10});
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), "tool calls nest deeper than 10 (at tool 't10')");
    EXPECT_TRUE(compile(deep).has_value());
}

TEST(GridBuilder, PlainSourcesAreNotBoundByTheExpansionLimit) {
    // 1000 plain statements with a condition each, under a bound of 100 expanded ones: the bound
    // counts only what tool calls build.
    std::string src = "ext a\n";
    for (int i = 0; i < 1000; ++i) src += "wire a to w" + std::to_string(i) + " when a\n";
    src += "region r\n    wire a to inner when a\n";
    auto g = compile(src, BuildLimits{100000, 100, 10});
    ASSERT_TRUE(g.has_value()) << g.error();
    EXPECT_EQ(g->switch_count(), 1001u);
}

TEST(GridBuilder, SameSourceSameGrid) {
    const char* src = "ext a\nout y\nwire a to y when a\n";
    auto g1 = build(src), g2 = build(src);
    ASSERT_EQ(g1.wire_count(), g2.wire_count());
    for (std::size_t i = 0; i < g1.wire_count(); ++i) EXPECT_EQ(g1.wires[i].name, g2.wires[i].name);
}

}  // namespace
}  // namespace v2
