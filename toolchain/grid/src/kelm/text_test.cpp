/*
 * Checks the text helpers on edge inputs. It covers stray carriage returns, Unicode white space
 * versus the byte order mark, and the edges of the number grammars and ranges. It also checks that
 * float text is the shortest that reads back exactly, plus UTF-8 validation and suffix lowering.
 */
#include "kelm/text.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelm::text {
namespace {

TEST(Text, SplitLinesCountsEveryLineAndDropsOneCarriageReturn) {
    // The lines come out as "a", "", "b\r" and "c": only the carriage return right before a line
    // feed is dropped.
    auto lines = split_lines("a\r\n\nb\r\r\nc");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[2].text, "b\r");
    EXPECT_EQ(lines[3].text, "c");
    EXPECT_EQ(lines[3].number, 4u);
    // A trailing line feed adds no empty line, and an empty text has no lines at all.
    EXPECT_EQ(split_lines("x\n").size(), 1u);
    EXPECT_TRUE(split_lines("").empty());
}

TEST(Text, TrimUsesUnicodeWhiteSpaceButNotTheByteOrderMark) {
    EXPECT_EQ(trim("\t a b \xC2\xA0\xE3\x80\x80"), "a b");  // no-break space, ideographic space
    // The byte order mark is not white space, so trimming stops at once and the space after it
    // stays.
    EXPECT_EQ(trim("\xEF\xBB\xBF x"), "\xEF\xBB\xBF x");
    EXPECT_EQ(trim("\xE2\x80\x80"), "");  // U+2000 alone
    // A lone continuation byte at the end is not white space.
    EXPECT_EQ(trim("a\x80"), "a\x80");
    // The line separator between "two" and "three" splits tokens like any other white space.
    auto t = tokens("  one\ttwo\xE2\x80\xA8three  ");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[2], "three");
}

TEST(Text, UnsignedNumbers) {
    // The cases sit on the edges: exactly UINT64_MAX and one past it, a lone plus, a minus, a
    // point, a hex prefix, and spaces on either side.
    struct { const char* in; std::optional<std::uint64_t> want; } cases[] = {
        {"0", 0}, {"+7", 7}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", {}},
        {"", {}}, {"+", {}}, {"-1", {}}, {"1.0", {}}, {"0x1", {}}, {" 1", {}}, {"1 ", {}},
    };
    for (auto& c : cases) EXPECT_EQ(parse_u64(c.in), c.want) << c.in;
    // parse_u32 refuses a value one past its range instead of wrapping it.
    EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
    EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
}

TEST(Text, DecimalNumbers) {
    // Digits on one side of the point are enough. A lone point, an exponent with no mantissa or no
    // digits, hex floats, a comma and a second point are all refused.
    struct { const char* in; std::optional<float> want; } cases[] = {
        {"0.5", 0.5f}, {".5", 0.5f}, {"5.", 5.0f}, {"+1", 1.0f}, {"1e-1", 0.1f}, {"-2.5E1", -25.0f},
        {"", {}}, {".", {}}, {"e5", {}}, {"1e", {}}, {"0x1p0", {}}, {"1,5", {}}, {"1.5.", {}},
    };
    for (auto& c : cases) EXPECT_EQ(parse_f32(c.in), c.want) << c.in;
    EXPECT_TRUE(std::isinf(*parse_f32("-Infinity")));
    EXPECT_TRUE(std::isnan(*parse_f32("NaN")));
    // A value past the float range becomes infinity rather than an error.
    EXPECT_TRUE(std::isinf(*parse_f32("1e50")));
}

TEST(Text, FloatTextIsShortestAndNeverUsesAnExponent) {
    EXPECT_EQ(format_f32(2.5f), "2.5");
    EXPECT_EQ(format_f32(10.0f), "10");
    EXPECT_EQ(format_f32(0.1f), "0.1");
    EXPECT_EQ(format_f32(1e10f), "10000000000");
    EXPECT_EQ(format_f32(INFINITY), "inf");
    EXPECT_EQ(format_f32(-INFINITY), "-inf");
    EXPECT_EQ(format_f32(NAN), "NaN");
    // The fewest significant digits, even where the float's exact value has more.
    struct { float v; const char* text; } cases[] = {
        {1e30f, "1000000000000000000000000000000"},
        {-1e30f, "-1000000000000000000000000000000"},
        {3.4028235e38f, "340282350000000000000000000000000000000"},
        {1e-30f, "0.000000000000000000000000000001"},
        {1.4e-45f, "0.000000000000000000000000000000000000000000001"},
        {-0.0625f, "-0.0625"},
        {16777216.0f, "16777216"},
        {123456.79f, "123456.79"},
        {0.3f, "0.3"},
    };
    for (auto& c : cases) EXPECT_EQ(format_f32(c.v), c.text);
    // Each value, including the largest float, the smallest normal and two subnormals, must read
    // back from its text to the same float.
    for (float v : {1e-7f, 3.4028235e38f, 1.17549435e-38f, 123.456f, 1e30f, 1.4e-45f, 7.006492e-45f})
        EXPECT_EQ(*parse_f32(format_f32(v)), v) << format_f32(v);
}

TEST(Text, Utf8AndSuffixLowering) {
    EXPECT_TRUE(is_valid_utf8("a \xE2\x86\x92"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xE2\x86"));          // cut short
    EXPECT_EQ(lower_for_suffix("A.KELM"), "a.kelm");
    // The literal is split so the C of "COL" is not read as another hex digit of the \xAA escape.
    EXPECT_EQ(lower_for_suffix("x.\xE2\x84\xAA" "COL"), "x.kcol");  // Kelvin sign
}

}  // namespace
}  // namespace kelm::text
