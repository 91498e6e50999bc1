#include "text.h"

#include <gtest/gtest.h>

using namespace vx::setup;

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_ws(" \t/a b\r\n"), "/a b");
    EXPECT_EQ(trim_ws("\u00a0\u2003x\u3000"), "x");
    EXPECT_EQ(trim_ws("  "), "");
    EXPECT_EQ(trim_ws("x\xe2"), "x\xe2");  // a broken character is not white space
}

TEST(Text, Utf8Check) {
    EXPECT_TRUE(valid_utf8("plain · text"));
    EXPECT_FALSE(valid_utf8("\xc0\xaf"));      // overlong
    EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // a surrogate
    EXPECT_FALSE(valid_utf8("abc\xe2\x82"));   // cut short
}
