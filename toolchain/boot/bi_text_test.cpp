/*
 * Checks the text, crypto and TLS builtins through run_table and eval from bi_test_util.h. Each
 * row calls one builtin by name and argument count and compares the answer as show() writes it.
 * Rows pin down the defaults for a wrong kind of argument, an odd length or an out-of-range width,
 * the handling of NaN and huge numbers, and names called at a count no entry lists, which answer
 * <not implemented>.
 */
#include "bi_text.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bi_test_util.h"

namespace {


// Rows pass this as a start or width to show that NaN behaves like the lowest value: a NaN start
// of str_find searches from 0, and a NaN width of str_wrap wraps like width 3.
const double NaN = std::nan("");

// An empty needle is found at the start it is given while that start is at most the length: 3 in
// "abc" gives 3, and 4 gives -1. A start of -7 searches from 0.
TEST(TextBuiltins, SearchCaseHexBytes) {
  run_table({
      {"str_find", {"abc", "", 3}, "3"},
      {"str_find", {"abc", "", 4}, "-1"},
      {"str_find", {"abcabc", "c", -7}, "2"},
      {"str_find", {"abcabc", "c", 3}, "5"},
      {"str_find", {"abc", 5, 0}, "-1"},
      {"str_find", {"abc", "b", NaN}, "1"},
      {"list_find", {list_of({1, "1", "a"}), "1", 0}, "1"},
      {"list_find", {list_of({"a", "b", "a"}), "a", 1}, "2"},
      {"list_find", {list_of({1}), "1", 0}, "-1"},
      {"list_find", {"ab", "a", 0}, "-1"},
      {"str_lower", {"AbC-\xC3\x89Z"}, "\"abc-\\xc3\\x89z\""},
      {"str_lower", {3}, "\"\""},
      {"str_hex", {std::string("\x00\xff\x1a", 3)}, "\"00ff1a\""},
      {"str_unhex", {"ABcd"}, "\"\\xab\\xcd\""},
      {"str_unhex", {"abc"}, "\"\""},
      {"str_unhex", {"ag"}, "\"\""},
      {"str_byte", {256}, "\"\\x00\""},
      {"str_byte", {-1}, "\"\\xff\""},
      {"str_byte", {1e19}, "\"\\x00\""},
      {"str_byte", {65.9}, "\"A\""},
      {"str_xor", {"ab", "  "}, "\"AB\""},
      {"str_xor", {"ab", "a"}, "\"\""},
      {"str_rd", {"\x01\x02", 0, 2, 0}, "513"},
      {"str_rd", {"\x01\x02", 0, 2, 1}, "258"},
      {"str_rd", {"\x01\x02", 0, 7, 0}, "0"},
      {"str_rd", {"\x01\x02", 0, 6.5, 0}, "0"},
      {"str_rd", {"\x01\x02", 1, 2, 0}, "0"},
      {"str_rd", {"\x01\x02", -1, 1, 0}, "0"},
      {"str_wr", {258, 2, 1}, "\"\\x01\\x02\""},
      {"str_wr", {258, 2, 0}, "\"\\x02\\x01\""},
      {"str_wr", {-1, 6, 0}, "\"\\xff\\xff\\xff\\xff\\xff\\xff\""},
      {"str_wr", {1, 0, 0}, "\"\""},
      {"str_wr", {1, 6.5, 0}, "\"\""},
      {"str_crc32", {"123456789"}, "3421780262"},
      {"str_crc32", {""}, "0"},
      {"str_crc32", {7}, "0"},
  });
}

// The text-mode rows show a run of spaces, newlines and tabs collapsed to one space. The pre-mode
// row keeps the newline of "\r\n", and a flag of 0.5 counts as text mode.
TEST(TextBuiltins, HtmlTextAndWrap) {
  run_table({
      {"html_text", {"a&amp;b", 0}, "\"a&b\""},
      {"html_text", {"  a \n\t b  ", 0}, "\" a b \""},
      {"html_text", {"a\r\n\tb", 1}, "\"a\\x0a b\""},
      {"html_text", {"&mdash;&hellip;", 0.5}, "\"--...\""},
      {"html_text", {5, 1}, "\"\""},
      {"str_wrap", {"abc def ghi", 3}, "\"abc def\\x0aghi\""},
      {"str_wrap", {"abc def ghi", NaN}, "\"abc def\\x0aghi\""},
      {"str_wrap", {"abc def ghi", 1e300}, "\"abc def ghi\""},
      {"str_wrap", {list_of({}), 8}, "\"\""},
  });
}

// Each node is [kind, name, parent, end, attribute pairs, text]. The p element has no parent (-1),
// and its text node child points back to index 0.
TEST(TextBuiltins, HtmlTreeNodeList) {
  EXPECT_EQ(eval("html_tree", {"<p class=x>a</p>"}),
            "[[1, \"p\", -1, 2, [[\"class\", \"x\"]], \"\"], [2, \"\", 0, 2, [], \"a\"]]");
  EXPECT_EQ(eval("html_tree", {""}), "[]");
  EXPECT_EQ(eval("html_tree", {3}), "[]");
}

// The rows that answer empty cover too many or too few shards, empty data, huge or negative
// counts, a zero or out-of-range index, an index string of the wrong length and a non-string
// index. A count of 2.9 is cut to 2.
TEST(TextBuiltins, ErasureCode) {
  run_table({
      {"fec_repair", {"ab", 2, 1}, "\"g\""},  // 0x67
      {"fec_recover", {"bg", std::string("\x01\x02", 2), 2, 1}, "\"ab\""},
      {"fec_recover", {"gb", std::string("\x02\x01", 2), 2.9, 1}, "\"ab\""},
      {"fec_repair", {"abc", 1, 2}, "\"abcabc\""},
      {"fec_repair", {"abc", 65, 1}, "\"\""},
      {"fec_repair", {"abc", 3, 0}, "\"\""},
      {"fec_repair", {"abc", 2, 1}, "\"\""},
      {"fec_repair", {"", 1, 1}, "\"\""},
      {"fec_repair", {"abc", 1e300, 1}, "\"\""},
      {"fec_repair", {"abc", -3, 1}, "\"\""},
      {"fec_recover", {"ab", std::string("\x00\x00", 2), 2, 1}, "\"\""},
      {"fec_recover", {"ab", std::string("\x00\x03", 2), 2, 1}, "\"\""},
      {"fec_recover", {"ab", "\x01", 2, 1}, "\"\""},
      {"fec_recover", {"ab", 1, 2, 1}, "\"\""},
  });
}

// These names have no working code here. They answer a fixed empty string or 0 at their listed
// count only.
TEST(TextBuiltins, NamesKnownByCountOnly) {
  for (const char* n : {"rand_bytes", "x25519_pub"}) EXPECT_EQ(eval(n, {1}), "\"\"");
  EXPECT_EQ(eval("hkdf_sha256", {1, 2, 3, 4}), "\"\"");
  EXPECT_EQ(eval("fec_search", {1, 2, 3, 4, 5, 6}), "\"\"");
  EXPECT_EQ(eval("ccm_crypt", {1, 2, 3, 4, 5}), "\"\"");
  EXPECT_EQ(eval("tls_status", {1}), "0");
  EXPECT_EQ(eval("tls_out", {1}), "\"\"");
  EXPECT_EQ(eval("tls_read", {1, 2}), "\"\"");
  EXPECT_EQ(eval("tls_new", {1, 2}), "0");
  // tls_status is listed only with one argument, so a call with two finds no builtin rather than a
  // default.
  EXPECT_EQ(eval("tls_status", {1, 2}), "<not implemented>");
  EXPECT_EQ(eval("hmac_sha256", {1}), "<not implemented>");
  EXPECT_EQ(eval("str_find", {"a", "b"}), "<not implemented>");
  EXPECT_EQ(eval("html_tree", {"a", 1}), "<not implemented>");
}

}  // namespace
