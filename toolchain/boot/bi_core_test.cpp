/*
 * Tests the core and byte builtins through tables of calls with their expected printed answers,
 * then tests text builtins that write back into the same variable by running small HazelCode
 * programs. Each table row names a builtin, its arguments and the answer text; call_bi also
 * exposes the return code, exit status, answer and the captured output and error text. run_main
 * wraps a body in a main block, runs it with hc_run under one sharing setting and frees the run
 * before the next. The last program test scribbles over freed memory, so a builtin that reads a
 * box after it was released shows up as wrong output.
 */
#include "bi_core.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>

#include "bi_test_util.h"

namespace {


// Quiet NaN and infinity, used as arguments to check how each builtin treats non-finite numbers.
const double NaN = std::nan("");
const double Inf = INFINITY;

// Row order matters for NaN: min(NaN, 1) expects 1 but min(1, NaN) expects NaN. Bit operations go
// through hc_to_i64, so 2^63 and NaN both become -2^63; band with 1 then gives 0 and bor with 0
// prints -2^63. The 67-digit str_num input is expected to print as its first 63 digits.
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

// 2^53 itself and infinity are refused like fractions, negatives and NaN: each stops the run with
// status 2 and the same message.
TEST(CoreBuiltins, HashUnitRefusesFractionsAndNegatives) {
  for (double bad : {1.5, -1.0, NaN, 9007199254740992.0, Inf}) {
    BiCall r = call_bi("hash_unit", {0, bad, 0});
    EXPECT_EQ(r.rc, HC_STOP);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "hc_exec: hash_unit wants whole numbers in [0, 2^53)\n");
  }
}

// dash is "a", a three-byte UTF-8 character, then "b": three characters in five bytes, so len and
// char_at count characters while str_bytes counts bytes.
TEST(CoreBuiltins, TextByCharacters) {
  // The string literal is split after the escapes so that "b" is not read as another hex digit.
  const char* dash = "a\xE2\x80\x94" "b";
  // kind answers 0 for a number, 1 for a string, 2 for a list and 4 for nil. Character indexes
  // truncate toward zero, so 0.9 and -0.5 both pick "a", while -1, NaN and 2^32 give nil. ord of a
  // malformed sequence gives its first byte (226), and chr of a value out of range or NaN gives
  // one zero byte.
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

// str_sum is the Adler-32 checksum (PureHelpers checks the same value), str_csum the
// ones'-complement checksum and str_hash 32-bit FNV-1a. Appending the checksum bytes 22 0d (0xFFFF
// - 0xDDF2 = 0x220D) makes the checksum 0.
TEST(CoreBuiltins, Bytes) {
  // s_get and s_put use byte offset, width and little-endian value: "\x01\x02\x03" at 0 with width
  // 2 reads 0x0201 = 513. A width of 7 or a field past the end gives 0 or leaves the text
  // unchanged. s_put pads a short text with zeros before writing, and a value out of range for the
  // field writes zeros.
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

// str_words always answers 256 words, with missing bytes read as zero. From byte offset 1 of
// "\x01\x02\x03" the first word is 0x02 + 256 x 0x03 = 770, and a negative offset gives all zeros.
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

// push returns a new list and leaves its list argument as it was; a non-list stops the run with an
// error that names the type it got.
TEST(CoreBuiltins, PushAppendsToACopyOfAnOwnedList) {
  EXPECT_EQ(eval("push", {list_of({1}), "x"}), "[1, \"x\"]");
  BiCall r = call_bi("push", {5, 1});
  EXPECT_EQ(r.rc, HC_STOP);
  EXPECT_EQ(r.err, "hc_exec: push wants a list, got float\n");
}

// A stored value is independent of the caller's list, and a later emit_set under the same name
// replaces it. A name never set ends the run with status 1.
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

// print writes a list as a summary of its length and answers nil. fail with a non-string message
// prints "fail". exit truncates its status (2.9 -> 2), maps NaN to 0 and clamps -1e12 to
// INT32_MIN.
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

// A builtin called with an argument count it does not accept answers "<not implemented>" instead
// of stopping the run.
TEST(CoreBuiltins, OtherCountsAreNotImplemented) {
  EXPECT_EQ(eval("concat", {"a", "b", "c"}), "<not implemented>");
  EXPECT_EQ(eval("clamp", {1}), "<not implemented>");
  EXPECT_EQ(eval("sqrt", {}), "<not implemented>");
}

// Runs HazelCode lines as the body of main (then the answer 0): what it printed, with sharing
// on or off.
std::string run_main(const std::string& body, bool share, const std::string& cells = "") {
  // Output and error text both go to the same buffer, so each expected string interleaves them in
  // the order they were written.
  g_test_out.clear();
  g_out_capture = [](const char* b, size_t n) { g_test_out.append(b, n); };
  g_err_capture = [](const char* b, size_t n) { g_test_out.append(b, n); };
  g_share = share;
  // The pulse and output lines end main with the answer 0, which is why every expected output
  // below ends in "0\n"; cells holds further blocks the body may call.
  std::string text = "block|main|0\n" + body + "pulse|_|0\noutput|_|0\nend||0\n" + cells;
  int st = hc_run(text.data(), text.size(), "t.hc", "main");
  // The run is freed before the sharing flag and the captures are reset, so the next case starts
  // with the defaults.
  hc_run_free();
  g_share = true;
  g_out_capture = nullptr;
  g_err_capture = nullptr;
  // A nonzero status is appended after the output so that a failed run cannot match an expected
  // output.
  return g_test_out + (st ? cat("status ", std::to_string(st)) : "");
}

// `s = concat(s, x)`, `s = s_put(s, ...)` and `s = s_putf(s, ...)` change s's box in place when
// nothing else can see it; whoever else holds or reads the text keeps what it had (its text, its
// length, its equality), with sharing on and off.
TEST(CoreBuiltins, TextBuiltinsIntoTheSameVariable) {
  // s = "ab" in a box of its own (a literal's box stays shared with the program).
  const std::string ab = "pulse_str|a|0\npulse_str|b|0\ncombine|_|0\nhold|s|0\n";
  // 100 x's: concat("ab", x100) is 102 characters, which grows the text past its first size.
  const std::string x100(100, 'x');
  // grow is s = concat(s, x100); after it s has length 102.
  const std::string grow = cat("sense|s|0\npulse_str|", x100, "|0\nbuiltin|concat|2\nhold|s|0\n");
  // s_len prints len(s).
  const std::string s_len = "sense|s|0\nbuiltin|len|1\nsignal|_|0\n";
  // k(v) prints v, its length and whether it equals "ab".
  const std::string k = "block|k|0\nhold|v|0\nsense|v|0\nsignal|_|0\nsense|v|0\nbuiltin|len|1\nsignal|_|0\n"
                        "sense|v|0\npulse_str|ab|0\nthreshold_eq|_|0\nsignal|_|0\npulse|_|0\noutput|_|0\nend||0\n";
  // f(p): p = concat(p, 100 x); prints its length.
  const std::string f = cat("block|f|0\nhold|p|0\nsense|p|0\npulse_str|", x100, "|0\nbuiltin|concat|2\nhold|p|0\n",
                            "sense|p|0\nbuiltin|len|1\nsignal|_|0\npulse|_|0\noutput|_|0\nend||0\n");
  // g(): s = "ab" from the literal, s = concat(s, 100 x), prints its length, then k("ab").
  const std::string g = "block|g|0\npulse_str|ab|0\nhold|s|0\n" + grow + s_len +
                        "pulse_str|ab|0\ndispatch|k|1\ndiscard|_|0\npulse|_|0\noutput|_|0\nend||0\n";
  // After the 102, k prints the other holder's "ab", its length 2 and 1 for equal to "ab"; any
  // write through the shared box would change these three lines.
  const std::string kept = "102\nab\n2\n1\n";  // s's length, then the other holder's "ab" intact
  // call_k passes the value on top of the stack to k and drops k's answer.
  const std::string call_k = "dispatch|k|1\ndiscard|_|0\n";
  auto s_concat = [](const char* x) { return cat(x, "builtin|concat|2\nhold|s|0\n"); };
  // "ab" plus 100 x's, doubled three times: 8 copies, 816 characters.
  std::string ab8 = "ab" + x100;
  for (int i = 0; i < 3; i++) ab8 += ab8;
  // what names the case in failure messages, body is main's HazelCode, and out is the output
  // expected before main's answer.
  struct Case {
    const char* what;
    std::string body, out;
  } cases[] = {
      {"numbers and a list appended as concat writes them",
       ab + s_concat("sense|s|0\npulse|_|-0\n") + s_concat("sense|s|0\npulse|_|1.5\n") +
           s_concat("sense|s|0\ngrow_list|_|0\n") + "sense|s|0\nsignal|_|0\n",
       "ab-01.5\n"},
      {"a number first is printed, then grown",
       "pulse|_|-0\nhold|s|0\n" + s_concat("sense|s|0\npulse_str|x|0\n") + s_concat("sense|s|0\npulse|_|2\n") +
           "sense|s|0\nsignal|_|0\n",
       "-0x2\n"},
      {"thirty digits",
       "pulse_str|_|0\nhold|s|0\npulse|_|0\nhold|i|0\njunction|_|1\nsense|i|0\npulse|_|30\nthreshold_lt|_|0\n"
       "gate|_|2\n" + s_concat("sense|s|0\nsense|i|0\npulse|_|10\nbuiltin|mod|2\n") +
           "sense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|1\njunction|_|2\nsense|s|0\nsignal|_|0\n",
       "012345678901234567890123456789\n"},
      {"the text joined to itself", ab + s_concat("sense|s|0\nsense|s|0\n") + "sense|s|0\nsignal|_|0\n", "abab\n"},
      {"a longer text joined to itself, three times over",
       ab + grow + s_concat("sense|s|0\nsense|s|0\n") + s_concat("sense|s|0\nsense|s|0\n") +
           s_concat("sense|s|0\nsense|s|0\n") + "sense|s|0\nsignal|_|0\n",
       cat(ab8, "\n")},
      {"s = s + s, three times over",
       ab + grow + "sense|s|0\nsense|s|0\ncombine|_|0\nhold|s|0\n"
            "sense|s|0\nsense|s|0\ncombine|_|0\nhold|s|0\nsense|s|0\nsense|s|0\ncombine|_|0\nhold|s|0\n"
            "sense|s|0\nsignal|_|0\n",
       cat(ab8, "\n")},
      {"a first argument made on the way",
       ab + s_concat("sense|s|0\npulse_str|x|0\ncombine|_|0\npulse_str|y|0\n") + "sense|s|0\nsignal|_|0\n", "abxy\n"},
      {"another variable holds the text", ab + "sense|s|0\nhold|t|0\n" + grow + s_len + "sense|t|0\n" + call_k, kept},
      {"the answer goes to another variable",
       ab + cat("sense|s|0\npulse_str|", x100, "|0\nbuiltin|concat|2\nhold|t|0\n") +
           "sense|t|0\nbuiltin|len|1\nsignal|_|0\nsense|s|0\n" + call_k,
       kept},
      {"the answer goes to a variable that holds a text",
       ab + "pulse_str|c|0\npulse_str|d|0\ncombine|_|0\nhold|t|0\n" +
           cat("sense|s|0\npulse_str|", x100, "|0\nbuiltin|concat|2\nhold|t|0\n") +
           "sense|t|0\nbuiltin|len|1\nsignal|_|0\nsense|s|0\n" + call_k,
       kept},
      {"the answer is not stored",
       ab + cat("sense|s|0\npulse_str|", x100, "|0\nbuiltin|concat|2\nbuiltin|len|1\nsignal|_|0\n") + "sense|s|0\n" + call_k,
       kept},
      {"the text read further down the stack", ab + "sense|s|0\n" + grow + s_len + call_k, kept},
      {"a list holds the text",
       ab + "sense|s|0\ngrow_list|_|1\nhold|q|0\n" + grow + s_len + "sense|q|0\npulse|_|0\nprobe|_|0\n" + call_k, kept},
      {"a called cell's own variable", ab + "sense|s|0\ndispatch|f|1\ndiscard|_|0\nsense|s|0\n" + call_k, kept},
      {"s_put over another variable's text",
       ab + "sense|s|0\nhold|t|0\nsense|s|0\npulse|_|1\npulse|_|1\npulse|_|120\nbuiltin|s_put|4\nhold|s|0\n"
            "sense|s|0\nsignal|_|0\nsense|t|0\n" + call_k,
       "ax\nab\n2\n1\n"},
      {"s_put and s_putf past the end and inside",
       ab + "sense|s|0\npulse|_|4\npulse|_|2\npulse|_|16961\nbuiltin|s_put|4\nhold|s|0\nsense|s|0\nbuiltin|str_hex|1\n"
            "signal|_|0\nsense|s|0\npulse|_|2\npulse|_|1\nbuiltin|s_putf|3\nhold|s|0\nsense|s|0\nbuiltin|str_hex|1\n"
            "signal|_|0\nsense|s|0\npulse|_|0\npulse|_|7\npulse|_|65\nbuiltin|s_put|4\nhold|s|0\nsense|s|0\n"
            "builtin|str_hex|1\nsignal|_|0\n",
       "616200004142\n6162000000000000f03f\n6162000000000000f03f\n"},
      {"s_putf with the text further down the stack",
       ab + "sense|s|0\nsense|s|0\npulse|_|0\npulse|_|0\nbuiltin|s_putf|3\nhold|s|0\nsense|s|0\nbuiltin|str_bytes|1\n"
            "signal|_|0\n" + call_k,
       "8\nab\n2\n1\n"},
      {"a thousand numbers written one after another with s_putf",
       "pulse_str|_|0\nhold|s|0\npulse|_|0\nhold|i|0\njunction|_|1\nsense|i|0\npulse|_|1000\nthreshold_lt|_|0\n"
       "gate|_|2\nsense|s|0\nsense|s|0\nbuiltin|str_bytes|1\nsense|i|0\nbuiltin|s_putf|3\nhold|s|0\n"
       "sense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|1\njunction|_|2\nsense|s|0\nbuiltin|str_bytes|1\n"
       "signal|_|0\nsense|s|0\npulse|_|7992\npulse|_|8\nbuiltin|str_slice|3\nbuiltin|str_hex|1\nsignal|_|0\n",
       "8000\n0000000000388f40\n"},
      {"the program's literal", "dispatch|g|0\ndiscard|_|0\ndispatch|g|0\ndiscard|_|0\n", "102\nab\n2\n1\n102\nab\n2\n1\n"},
  };
  // Needs glibc's mallopt: freed blocks are filled with 0xa5, so a read of a box after its release
  // shows as wrong text instead of passing unnoticed.
  mallopt(M_PERTURB, 0xa5);  // freed memory is scribbled over, so a read of the old box shows
  // Each case runs with sharing on and off and must print the same output both times.
  for (const Case& c : cases)
    for (bool share : {true, false})
      EXPECT_EQ(run_main(c.body, share, f + g + k), c.out + "0\n") << c.what << (share ? "" : " (HC_NOSHARE)");
  // Turns the scribbling off again so later tests run on an unchanged allocator.
  mallopt(M_PERTURB, 0);
}

// hc_to_i64 truncates toward zero (-2.9 -> -2) and maps -2^63 to INT64_MIN, and hc_hash_unit gives
// the same value as the hash_unit builtin row.
TEST(CoreBuiltins, PureHelpers) {
  EXPECT_EQ(hc_adler32((const uint8_t*)"Wikipedia", 9), 0x11E60398u);
  EXPECT_EQ(hc_to_i64(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(hc_to_i64(-2.9), -2);
  EXPECT_EQ(hc_hash_unit(1, 0, 0), 0.8833107948303223);
}

}  // namespace
