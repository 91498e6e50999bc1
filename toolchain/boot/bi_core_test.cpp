#include "bi_core.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bi_test_util.h"

namespace {


const double NaN = std::nan("");
const double Inf = INFINITY;

TEST(CoreBuiltins, Numbers) {
  run_table({
      {"sqrt", {9}, "3"},
      {"sqrt", {-1}, "NaN"},
      {"floor", {-1.5}, "-2"},
      {"ceil", {-1.5}, "-1"},
      {"trunc", {-1.5}, "-1"},
      {"round", {2.5}, "3"},
      {"round", {-2.5}, "-3"},
      {"abs", {-0.0}, "0"},
      {"sign", {-0.0}, "-0"},
      {"sign", {-3}, "-1"},
      {"sign", {NaN}, "NaN"},
      {"mod", {-7, 2}, "-1"},
      {"mod", {5, 0}, "0"},
      {"min", {NaN, 1}, "1"},
      {"min", {1, NaN}, "NaN"},
      {"max", {1, 2}, "2"},
      {"clamp", {5, 0, 3}, "3"},
      {"clamp", {-0.0, 0, 3}, "-0"},
      {"clamp", {NaN, 0, 3}, "NaN"},
      {"clamp", {-5, 0}, "0"},
      {"shr", {-1, 60}, "15"},
      {"shl", {1, 64}, "1"},
      {"band", {9223372036854775808.0, 1}, "0"},
      {"bor", {NaN, 0}, "-9223372036854776000"},
      {"bxor", {6, 3}, "5"},
      {"shl", {1, -1}, "-9223372036854776000"},
      {"hash_unit", {0, 0, 0}, "0"},
      {"hash_unit", {1, 0, 0}, "0.8833107948303223"},
      {"str_num", {"  -12.5e1xyz"}, "-125"},
      {"str_num", {"0x1p4"}, "16"},
      {"str_num", {"abc"}, "0"},
      {"str_num", {7}, "0"},
      {"str_num", {std::string(1, '1').append(62, '0').append("5555")}, std::string(1, '1').append(62, '0').c_str()},
  });
}

TEST(CoreBuiltins, HashUnitRefusesFractionsAndNegatives) {
  for (double bad : {1.5, -1.0, NaN, 9007199254740992.0, Inf}) {
    BiCall r = call_bi("hash_unit", {0, bad, 0});
    EXPECT_EQ(r.rc, HC_STOP);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "hc_exec: hash_unit wants whole numbers in [0, 2^53)\n");
  }
}

TEST(CoreBuiltins, TextByCharacters) {
  const char* dash = "a\xE2\x80\x94" "b";
  run_table({
      {"kind", {1}, "0"},
      {"kind", {"x"}, "1"},
      {"kind", {list_of({})}, "2"},
      {"kind", {v_nil()}, "4"},
      {"len", {dash}, "3"},
      {"len", {list_of({1, 2})}, "2"},
      {"len", {5}, "0"},
      {"str_bytes", {dash}, "5"},
      {"char_at", {dash, 1}, "\"\\xe2\\x80\\x94\""},
      {"char_at", {dash, 0.9}, "\"a\""},
      {"char_at", {dash, -0.5}, "\"a\""},
      {"char_at", {dash, 3}, "nil"},
      {"char_at", {dash, -1}, "nil"},
      {"char_at", {dash, NaN}, "nil"},
      {"char_at", {dash, 4294967296.0}, "nil"},
      {"index", {dash, 2}, "\"b\""},
      {"probe", {list_of({"x", 7}), 1}, "7"},
      {"index", {list_of({"x", 7}), 2}, "nil"},
      {"index", {5, 0}, "nil"},
      {"ord", {""}, "0"},
      {"ord", {"\xE2" "a"}, "226"},
      {"ord", {"\xE2\x80\x94"}, "8212"},
      {"ord", {3}, "0"},
      {"chr", {8212}, "\"\\xe2\\x80\\x94\""},
      {"chr", {-1}, "\"\\x00\""},
      {"chr", {1114112}, "\"\\x00\""},
      {"chr", {NaN}, "\"\\x00\""},
      {"chr", {65.7}, "\"A\""},
      {"concat", {"a", 1}, "\"a1\""},
      {"concat", {1.5, -0.0}, "\"1.5-0\""},
      {"concat", {list_of({}), "s"}, "\"s\""},
      {"concat", {std::string("a\0b", 3), std::string("\0", 1)}, "\"a\\x00b\\x00\""},
      {"concat", {NaN, Inf}, "\"NaNinf\""},
  });
}

TEST(CoreBuiltins, Bytes) {
  run_table({
      {"str_sum", {"Wikipedia"}, "300286872"},  // 0x11E60398
      {"str_sum", {""}, "1"},
      {"str_sum", {3}, "0"},
      // The RFC 1071 example words 0001 f203 f4f5 f6f7 sum to ddf2 once the carries are folded.
      {"str_csum", {std::string("\x00\x01\xf2\x03\xf4\xf5\xf6\xf7", 8)}, std::to_string(0xFFFF - 0xDDF2).c_str()},
      {"str_csum", {std::string("\x00\x01\xf2\x03\xf4\xf5\xf6\xf7\x22\x0d", 10)}, "0"},
      {"str_csum", {""}, "65535"},
      {"str_csum", {"\x01"}, std::to_string(0xFFFF - 0x0100).c_str()},
      {"str_hash", {""}, "2166136261"},
      {"str_hash", {"a"}, "3826002220"},  // 0xE40C292C
      {"str_hash", {"foobar"}, "3214735720"},  // 0xBF9CF968
      {"str_slice", {"abcdef", 2, 3}, "\"cde\""},
      {"str_slice", {"abcdef", -2, 3}, "\"abc\""},
      {"str_slice", {"abcdef", 4, 10}, "\"ef\""},
      {"str_slice", {"abcdef", 9, 1}, "\"\""},
      {"str_slice", {"abcdef", NaN, NaN}, "\"\""},
      {"str_slice", {5, 0, 1}, "\"\""},
      {"s_get", {"\x01\x02\x03", 0, 2}, "513"},
      {"s_get", {"\x01\x02", 1, 2}, "0"},
      {"s_get", {"\x01\x02", 0, 7}, "0"},
      {"s_get", {"\x01\x02", 0.9, 1.9}, "1"},
      {"s_get", {std::string("\xff\xff\xff\xff\xff\xff", 6), 0, 6}, "281474976710655"},
      {"s_put", {"", 2, 2, 258}, "\"\\x00\\x00\\x02\\x01\""},
      {"s_put", {"abc", -1, 2, 258}, "\"abc\""},
      {"s_put", {"abc", 0, 7, 258}, "\"abc\""},
      {"s_put", {"abc", 1, 1, -5}, "\"a\\x00c\""},
      {"s_put", {"abc", 0, 1, 1e30}, "\"\\x00bc\""},
      {"s_put", {4, 0, 1, 1}, "\"\""},
      {"s_zero", {3.7}, "\"\\x00\\x00\\x00\""},
      {"s_zero", {NaN}, "\"\""},
      {"s_zero", {-1}, "\"\""},
      {"s_zero", {67108865}, "\"\""},
      {"s_putf", {"", 2, 1.0}, "\"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\xf0?\""},
      {"s_putf", {"", -1, 1.0}, "\"\""},
      {"s_putf", {"", 1e9, 1.0}, "\"\""},
      {"s_putf", {"abcdefghij", 1, 0.0}, "\"a\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00j\""},
      {"words_str", {list_of({258}), 3}, "\"\\x02\\x01\""},
      {"words_str", {list_of({258, 5}), 3}, "\"\\x02\\x01\\x05\""},
      {"words_str", {list_of({-4, 1e12}), 4}, "\"\\x00\\x00\\xff\\xff\""},
      {"words_str", {list_of({1}), 0}, "\"\""},
      {"words_str", {"x", 2}, "\"\""},
  });
}

TEST(CoreBuiltins, SectorWords) {
  BiCall r = call_bi("str_words", {"", 0});
  std::string zeros = "[0";
  for (int i = 1; i < 256; i++) zeros += ", 0";
  zeros += ']';
  EXPECT_EQ(r.answer, zeros);
  r = call_bi("str_words", {"\x01\x02\x03", 1});
  EXPECT_EQ(r.answer.substr(0, 10), "[770, 0, 0");  // 2 + 256 x 3
  r = call_bi("str_words", {"\x01\x02\x03", -1});
  EXPECT_EQ(r.answer, zeros);
}

TEST(CoreBuiltins, PushAppendsToACopyOfAnOwnedList) {
  EXPECT_EQ(eval("push", {list_of({1}), "x"}), "[1, \"x\"]");
  BiCall r = call_bi("push", {5, 1});
  EXPECT_EQ(r.rc, HC_STOP);
  EXPECT_EQ(r.err, "hc_exec: push wants a list, got float\n");
}

TEST(CoreBuiltins, EmitKeepsADeepCopy) {
  EXPECT_EQ(eval("emit_set", {"e1", list_of({1, "a"})}), "[1, \"a\"]");
  EXPECT_EQ(eval("emit_get", {"e1"}), "[1, \"a\"]");
  EXPECT_EQ(eval("emit_set", {"e1", 2}), "2");
  EXPECT_EQ(eval("emit_get", {"e1"}), "2");
  EXPECT_EQ(eval("emit_set", {7, 3}), "3");  // a non-string name counts as ""
  EXPECT_EQ(eval("emit_get", {""}), "3");
  BiCall r = call_bi("emit_get", {"never"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nothing has emitted 'never' yet\n");
}

TEST(CoreBuiltins, PrintFailExit) {
  BiCall r = call_bi("print", {list_of({1, 2, 3})});
  EXPECT_EQ(r.answer, "nil");
  EXPECT_EQ(r.out, "[list len=3]\n");
  r = call_bi("fail", {"bad thing"});
  EXPECT_EQ(r.rc, HC_STOP);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bad thing\n");
  r = call_bi("fail", {3});
  EXPECT_EQ(r.err, "fail\n");
  EXPECT_EQ(call_bi("exit", {2.9}).status, 2);
  EXPECT_EQ(call_bi("exit", {NaN}).status, 0);
  EXPECT_EQ(call_bi("exit", {-1e12}).status, INT32_MIN);
  EXPECT_EQ(eval("pause_ms", {10}), "nil");
}

TEST(CoreBuiltins, OtherCountsAreNotImplemented) {
  EXPECT_EQ(eval("concat", {"a", "b", "c"}), "<not implemented>");
  EXPECT_EQ(eval("clamp", {1}), "<not implemented>");
  EXPECT_EQ(eval("sqrt", {}), "<not implemented>");
}

TEST(CoreBuiltins, PureHelpers) {
  EXPECT_EQ(hc_adler32((const uint8_t*)"Wikipedia", 9), 0x11E60398u);
  EXPECT_EQ(hc_to_i64(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(hc_to_i64(-2.9), -2);
  EXPECT_EQ(hc_hash_unit(1, 0, 0), 0.8833107948303223);
}

}  // namespace
