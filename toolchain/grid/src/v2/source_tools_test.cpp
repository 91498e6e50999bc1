/*
 * Tests the text tools and the grid reports. Formatter and line-extraction cases are tables of
 * input and expected output. The lint tests check the order of undefined-tool errors and that a
 * parse error stands alone. estimate_depth runs on small grids read by kelm::netlist::parse, and
 * trace runs on a grid built by compile, checking both the report text and the grid's state
 * afterwards.
 */
#include "v2/source_tools.hpp"

#include <gtest/gtest.h>

#include "kelm/netlist.hpp"
#include "v2/grid_builder.hpp"

namespace v2::tools {
namespace {

// Cases show that depth only grows (a region after a tool is indented 8), that comments gain two
// blanks before '#', that a tab after "tool" or a commented keyword opens no level, and that CRLF
// and a missing final newline both come out as "\n". The last case expects the multibyte sequences
// around "x" to be trimmed.
TEST(Format, IndentsByHeadersMetSoFar) {
    struct { const char* in; const char* out; } cases[] = {
        {"", ""},
        {"tool t() to y\nwire 1 to y\next a\n", "tool t() to y\n    wire 1 to y\n    ext a\n"},
        {"tool a(x) to y\nregion r\nx\n", "tool a(x) to y\n    region r\n        x\n"},
        {"organism o # top\n   # note\n\t\nw#c\n", "organism o  # top\n    # note\n\n    w  #c\n"},
        {"tool\tt\nx\n", "tool\tt\nx\n"},
        {"# tool t\nx\n", "# tool t\nx\n"},
        {"a\r\nb", "a\nb\n"},
        {"\xC2\xA0x\xE3\x80\x80\n", "x\n"},
    };
    for (auto& c : cases) EXPECT_EQ(format(c.in), c.out) << c.in;
}

// 2^64-1 is the largest line accepted, and one more than that gives 0.
TEST(ExtractLine, ReadsTheLeadingNumber) {
    struct { const char* in; std::uint64_t line; } cases[] = {
        {"line 3: x", 3}, {"line +4: x", 4}, {"line 3", 0}, {"line x: y", 0}, {"kgrid line 3: x", 0},
        {"line 18446744073709551615: x", 18446744073709551615ull}, {"line 18446744073709551616: x", 0},
        {"line : x", 0}, {"line  3: x", 0},
    };
    for (auto& c : cases) EXPECT_EQ(extract_line_from_error(c.in), c.line) << c.in;
}

// zeta is called twice but reported once, before alpha, because the order is that of first calls,
// not alphabetical.
TEST(Lint, UndefinedToolsInFirstCallOrder) {
    auto d = lint("zeta(a) to b\nalpha(a) to c\nzeta(a) to d\nmid(a) to e\n");
    std::vector<std::string> errors;
    for (const auto& x : d)
        if (x.severity == Severity::Error) errors.push_back(x.message);
    EXPECT_EQ(errors, (std::vector<std::string>{"tool 'zeta' called but never defined",
                                                "tool 'alpha' called but never defined",
                                                "tool 'mid' called but never defined"}));
    EXPECT_EQ(d.back(), (Diagnostic{0, Severity::Info, "4 statements, 0 tools defined, 3 tools called"}));
}

TEST(Lint, ParseErrorIsTheOnlyFinding) {
    auto d = lint("ext a\n\nbogus line\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].line, 3u);
    EXPECT_EQ(d[0].severity, Severity::Error);
    EXPECT_EQ(d[0].message.rfind("line 3: ", 0), 0u);
}

TEST(Depth, FollowsRecordedOutputs) {
    auto chain = kelm::netlist::parse("wire 0 a ext:a -> 0\nwire 1 b sw:0 -> 1\nwire 2 c sw:1 ->\n"
                                      "switch 0 s not 0 -> 1\nswitch 1 t not 1 -> 2\n");
    ASSERT_TRUE(chain.has_value());
    // Written in order, the chain reaches depth 2 in the first pass, and the second pass raises
    // nothing.
    EXPECT_EQ(estimate_depth(*chain), 2u);
    // Written in the opposite order, the second pass finishes the chain.
    auto back = kelm::netlist::parse("wire 0 a ext:a ->\nwire 1 b low ->\nwire 2 c low ->\n"
                                     "switch 1 t not 1 -> 2\nswitch 0 s not 0 -> 1\n");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(estimate_depth(*back), 2u);
    // A loop keeps rising until the pass limit: one more pass than switches.
    auto loop = kelm::netlist::parse("wire 0 w low ->\nswitch 0 s not 0 -> 0\n");
    ASSERT_TRUE(loop.has_value());
    EXPECT_EQ(estimate_depth(*loop), 2u);
    // A grid with no wires has depth 0.
    EXPECT_EQ(estimate_depth(kelm::Grid("e")), 0u);
}

TEST(Trace, LeavesTheGridSettled) {
    // The expected report shows "kelm_v2" as the compiled grid's name. The unknown input "zz" is
    // still echoed, and afterwards the grid itself reads y as 1.
    auto g = compile("ext a\nout y\nwire 1 to y when a = 1\n");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(trace(*g, {{"a", true}, {"zz", false}}),
              "KELM Trace: kelm_v2\nInputs: a=1 zz=0\n\nSettled.\nOutputs:\n  y = 1\n");
    EXPECT_EQ(g->read_output("y"), std::optional<bool>(true));
}

}  // namespace
}  // namespace v2::tools
