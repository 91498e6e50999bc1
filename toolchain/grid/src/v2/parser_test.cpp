/*
 * Tests parse by comparing its Program trees and error texts with expected values. Failing sources
 * sit in one table, and each case is checked for its exact message, including the "line N: "
 * prefix. Sources that should parse go through ok, which records the parser's message on failure
 * and hands back an empty Program, so the size assertions that follow stop the test cleanly. The
 * other tests cover declarations, wires with conditions, tool headers and calls, and blocks made
 * by indentation, including nested ones.
 */
#include "v2/parser.hpp"

#include <gtest/gtest.h>

namespace v2 {
namespace {

using K = Statement::Kind;

// On failure, the error text is streamed into the failed expectation. The empty Program returned
// then makes the caller's ASSERT_EQ on statement counts fail instead of reading a missing value.
Program ok(std::string_view src) {
    auto p = parse(src);
    EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
    return p ? *p : Program{};
}

// A keyword needs a blank before its name: "ext" alone and "ext" followed by a tab are both
// unrecognized. Line numbers count comment and blank lines, so the fifth line is reported. The
// quoted text has its trailing comment and blanks cut. With "when = 2", the value is rejected
// before the missing name is noticed. A call's name must be one word, and only a "to" may follow
// its parentheses. An error inside a block reports that line's own number.
TEST(Parser, Errors) {
    struct { const char* src; const char* error; } cases[] = {
        {"bogus", "line 1: unrecognized statement: 'bogus'"},
        {"ext", "line 1: unrecognized statement: 'ext'"},
        {"ext\ta", "line 1: unrecognized statement: 'ext\ta'"},
        {"\xEF\xBB\xBF# comment", "line 1: unrecognized statement: '\xEF\xBB\xBF'"},
        {"# one\n\n  \next a\nnonsense here  # trailing", "line 5: unrecognized statement: 'nonsense here'"},
        {"wire a b", "line 1: wire needs 'to': 'wire a b'"},
        {"wire a to b when c = 2", "line 1: condition value must be 0 or 1, got '2'"},
        {"wire a to b when = 1", "line 1: condition needs a wire name"},
        {"wire a to b when = 2", "line 1: condition value must be 0 or 1, got '2'"},
        {"wire a to b when x = ", "line 1: condition value must be 0 or 1, got ''"},
        {"tool adder", "line 1: tool needs params in parentheses: 'tool adder'"},
        {"tool (a)", "line 1: tool needs a name"},
        {"tool t(a b", "line 1: tool params missing closing parenthesis: 'tool t(a b'"},
        {"tool t)a(", "line 1: tool params missing closing parenthesis: 'tool t)a('"},
        {"t)x(", "line 1: unrecognized statement: 't)x('"},
        {"two words(a)", "line 1: unrecognized statement: 'two words(a)'"},
        {"(a)", "line 1: unrecognized statement: '(a)'"},
        {"t(a) from x", "line 1: unrecognized statement: 't(a) from x'"},
        {"region r\n  wire q", "line 2: wire needs 'to': 'wire q'"},
    };
    // Because ASSERT_FALSE is inside the loop, the first case that unexpectedly parses ends the
    // whole test.
    for (auto& c : cases) {
        auto p = parse(c.src);
        ASSERT_FALSE(p.has_value()) << c.src;
        EXPECT_EQ(p.error(), c.error) << c.src;
    }
}

// A source of nothing but blank, whitespace or comment lines parses to zero statements and is not
// an error.
TEST(Parser, EmptyAndCommentOnlySources) {
    EXPECT_TRUE(ok("").statements.empty());
    EXPECT_TRUE(ok("\n  # nothing\n\t\n").statements.empty());
}

// Runs of blanks after the keyword are skipped. A '#' needs no blank before it. A name keeps its
// inner blank ("x y"), but the trailing blank and the carriage return are dropped.
TEST(Parser, DeclarationsAndComments) {
    auto p = ok("ext  a\nout b#c\nout x y \r\n");
    ASSERT_EQ(p.statements.size(), 3u);
    EXPECT_EQ(p.statements[0].kind, K::Ext);
    EXPECT_EQ(p.statements[0].name, "a");
    EXPECT_EQ(p.statements[1].name, "b");
    EXPECT_EQ(p.statements[2].name, "x y");
}

// The source may be a literal ("1") or several words. Words after the destination without "when"
// are ignored, and a bare "when" gives no conditions. A condition without "= v" asks for 1, and "=
// high" is taken as 1 here. Once "but" appears, it and every later condition are marked negated.
// Empty pieces between "and"s are skipped.
TEST(Parser, WireStatements) {
    auto p = ok("wire 1 to sum when a = 1 and b = 0\n"
                "wire two words to d extra\n"
                "wire s to d when\n"
                "wire s to d when x but y = 0 and z = high and  and w\n");
    ASSERT_EQ(p.statements.size(), 4u);
    const Statement& w = p.statements[0];
    EXPECT_EQ(w.source, "1");
    EXPECT_EQ(w.dest, "sum");
    EXPECT_EQ(w.conditions, (std::vector<Condition>{{"a", true, false}, {"b", false, false}}));
    EXPECT_EQ(p.statements[1].source, "two words");
    EXPECT_EQ(p.statements[1].dest, "d");
    EXPECT_TRUE(p.statements[2].conditions.empty());
    EXPECT_EQ(p.statements[3].conditions,
              (std::vector<Condition>{{"x", true, false}, {"y", false, true}, {"z", true, true},
                                      {"w", true, true}}));
}

// Params are split on blanks only, so "a," keeps its comma. "into" introduces outputs the same way
// "to" does. A blank may come before the parenthesis of a call. "ext(q)" is a call named ext,
// because no blank follows the keyword.
TEST(Parser, ToolHeadersAndCalls) {
    auto p = ok("tool t(a, b) into y\n"
                "tool u(a b) to s c\n"
                "tool v()\n"
                "f (x y) to o\n"
                "ext(q)\n");
    ASSERT_EQ(p.statements.size(), 5u);
    EXPECT_EQ(p.statements[0].params, (std::vector<std::string>{"a,", "b"}));
    EXPECT_EQ(p.statements[0].outputs, (std::vector<std::string>{"y"}));
    EXPECT_EQ(p.statements[1].outputs, (std::vector<std::string>{"s", "c"}));
    EXPECT_TRUE(p.statements[2].params.empty());
    EXPECT_TRUE(p.statements[2].outputs.empty());
    EXPECT_EQ(p.statements[3].kind, K::ToolCall);
    EXPECT_EQ(p.statements[3].name, "f");
    EXPECT_EQ(p.statements[3].params, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(p.statements[3].outputs, (std::vector<std::string>{"o"}));
    EXPECT_EQ(p.statements[4].kind, K::ToolCall);
    EXPECT_EQ(p.statements[4].name, "ext");
}

// "region r one" keeps a name with a blank. Because "   ext e" is at level 0, the region's body
// stays empty and e becomes the fourth top-level statement.
TEST(Parser, IndentationMakesBlocks) {
    // Levels: one tab, 4-7 blanks and two blanks before a tab are level 1; three blanks level 0.
    auto p = ok("tool t(a)\n"
                "        out a\n"
                "\tout b\n"
                "    out c\n"
                "ext d\n"
                "region r one\n"
                "   ext e\n"
                "organism o\n"
                "  \text f\n");
    ASSERT_EQ(p.statements.size(), 5u);
    EXPECT_EQ(p.statements[0].body.size(), 3u);
    EXPECT_EQ(p.statements[1].name, "d");
    EXPECT_EQ(p.statements[2].kind, K::Region);
    EXPECT_EQ(p.statements[2].name, "r one");
    EXPECT_TRUE(p.statements[2].body.empty());
    EXPECT_EQ(p.statements[3].name, "e");
    ASSERT_EQ(p.statements[4].body.size(), 1u);
    EXPECT_EQ(p.statements[4].body[0].name, "f");
}

// A deeper line goes into the innermost open block. Returning to four blanks closes the tool and
// continues the region, and column 0 returns to the top level.
TEST(Parser, NestedBodies) {
    auto p = ok("region outer\n"
                "    tool inner()\n"
                "        out x\n"
                "    out y\n"
                "out z\n");
    ASSERT_EQ(p.statements.size(), 2u);
    const Statement& outer = p.statements[0];
    ASSERT_EQ(outer.body.size(), 2u);
    EXPECT_EQ(outer.body[0].kind, K::ToolDef);
    EXPECT_EQ(outer.body[0].body.size(), 1u);
    EXPECT_EQ(outer.body[1].name, "y");
}

}  // namespace
}  // namespace v2
