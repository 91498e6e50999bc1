/*
 * Exercises the Stage 0 compiler through s0_compile and s0_num_text, comparing HazelCode text or
 * exact error messages with expected strings. The helpers ok and fails compile with test index 0
 * and record a failure when the status is not the one expected. They return the output or the
 * message for further matching. Most tests search for a fragment with find rather than comparing
 * the whole output, so they pin down only the instructions they name.
 */
#include <gtest/gtest.h>

#include "stage0.h"

namespace {

// EXPECT_EQ does not stop the test, so on a compile error the caller still receives whatever out
// holds, and its own checks then fail as well.
std::string ok(const std::string& src, S0Mode mode = S0_ONLY) {
  S0Result r = s0_compile(src, mode, 0);
  EXPECT_EQ(r.status, 0) << r.message;
  return r.out;
}

std::string fails(const std::string& src) {
  S0Result r = s0_compile(src, S0_ONLY, 0);
  EXPECT_EQ(r.status, 1);
  return r.message;
}

// The cases pin down the floor's printing rules: negative zero keeps its sign, 1e21 and 1e-7 are
// written out in full without an exponent, and 2^53+2 prints exactly.
TEST(NumText, MatchesTheFloor) {
  struct { double v; const char* t; } cases[] = {
      {650, "650"}, {0.5, "0.5"}, {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
      {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {-0.0, "-0"}, {9007199254740994.0, "9007199254740994"},
      {-16, "-16"}, {2.5e-3, "0.0025"}};
  for (auto& c : cases) EXPECT_EQ(s0_num_text(c.v), c.t);
}

TEST(Stage0, SmallestCell) {
  EXPECT_EQ(ok("cell main() -> float { output 0.0; }"),
            "block|main|0\npulse|_|0\noutput|_|0\npulse|_|0\noutput|_|0\nend||0\n");
}

TEST(Stage0, GuardsAndParameters) {
  std::string out = ok("cell f(a: float, b: string, c: any) -> float { output a; }");
  // Typed parameters get a checktype guard with a negative count and any gets none; the holds then
  // run in reverse parameter order, c, b, a.
  EXPECT_NE(out.find("checktype|a:float|-48\nchecktype|b:string|-32\nhold|c|0\nhold|b|0\nhold|a|0\n"),
            std::string::npos);
}

TEST(Stage0, TextEscapes) {
  // The characters |, %, backslash and newline become %XX escapes. A lone underscore is escaped as
  // %5F, so the empty text, written as "_", stays distinct from it.
  std::string out = ok("cell main() -> float { print(\"a|b%c\\\\d\\n\"); print(\"_\"); print(\"\"); output 0; }");
  EXPECT_NE(out.find("pulse_str|a%7Cb%25c%5Cd%0A|0\n"), std::string::npos);
  EXPECT_NE(out.find("pulse_str|%5F|0\n"), std::string::npos);
  EXPECT_NE(out.find("pulse_str|_|0\n"), std::string::npos);
}

TEST(Stage0, Errors) {
  // Columns count characters, not bytes. In the em-dash case the three-byte dash takes column 10,
  // which places x at 2:22 rather than 2:24. An unclosed string is reported at its opening quote,
  // column 30.
  struct { const char* src; const char* msg; } cases[] = {
      {"cell main() -> float { print(\"abc); }", "1:30: this string has no closing quote"},
      {"/* x", "1:1: this comment has no closing */"},
      {"cell main() -> float {\n  output y;\n}", "2:10: unknown name y"},
      {"cell main() -> float { nope(1); output 0; }", "1:24: there is no cell or builtin named nope"},
      {"cell f(a: float) -> float { output a; }\ncell main() -> float { f(1, 2); output 0; }",
       "2:24: f takes 1 argument, not 2"},
      {"cell f(a: float) -> float { output a; }\ncell main() -> float { f(\"x\"); output 0; }",
       "2:24: argument 1 of f must be float, not string"},
      {"cell main() -> float { print(\"\\x00\"); output 0; }", "1:31: a text cannot hold a NUL byte (\\x00)"},
      {"record P { x: float }\ncell main() -> float { let p = P { x: 1 }; print(p.y); output 0; }",
       "2:52: record P has no field y"},
      {"cell main() -> float { output 0; }\ncircuit x;", "2:1: the circuit line must come first in the file"},
      {"cell main() -> float { output \"s\"; }", "1:31: main answers float, not string"},
      {"cell main() -> float { output 11111111112222222222333333333344444444445555555555666666666677777; }",
       "1:31: this number has too many digits (60 at most)"},
      {"cell main() -> float {\n  print(\"\xE2\x80\x94\"); output x; }", "2:22: unknown name x"},
      {"cell f(a: u64) -> u64 { let b = a; output b + 0x10000000000000000; }",
       "1:47: the number 0x10000000000000000 does not fit in 64 bits"},
  };
  for (auto& c : cases) EXPECT_EQ(fails(c.src), c.msg) << c.src;
}

TEST(Stage0, NeedMessageDependsOnTokensOnly) {
  const char* a = "cell f(a: float, b: float) -> float { output a; }\n"
                  "cell main() -> float { let x = [[1]]; need f( 1 ,2)>-1 and/*c*/x[0] [0]==~ 3; output 0; }";
  const char* b = "cell f(a: float, b: float) -> float { output a; }\r\n"
                  "cell main() -> float { let x = [[1]];\r\n need f(1, 2) > -1\r\n and x[0][0] == ~3; output 0; }";
  std::string out = ok(a);
  EXPECT_NE(out.find("need failed in cell main: f(1, 2) > -1 and x[0][0] == ~3|"), std::string::npos);
  EXPECT_EQ(out, ok(b));
}

TEST(Stage0, LayoutAccessors) {
  std::string out = ok("layout L { a: u8, b: u32, c: i16 }");
  // a at 0, b at 4, c at 8 (sign-extended on reading), size 12
  EXPECT_NE(out.find("block|L_size|0\npulse|int:12|12\n"), std::string::npos);
  EXPECT_NE(out.find("block|L_b|0\nhold|p|0\nsense|p|0\npulse|int:4|4\ncombine|u64|0\nbuiltin|load32|1\n"),
            std::string::npos);
  // Reading the signed c field xors the 16-bit load with 32768 as part of the sign extension.
  EXPECT_NE(out.find("builtin|load16|1\npulse|int:32768|32768\nbuiltin|bxor|2\n"), std::string::npos);
  EXPECT_NE(out.find("sys|L_set_c|2\nsysret|u64|0\nsysvar|p:u64|0\nsysvar|v:u64|0\n"), std::string::npos);
}

TEST(Stage0, ExactIntegers) {
  // The hex and leading-zero decimal forms give the same exact int:18446744073709551615, while the
  // third field holds the nearest double as s0_num_text prints it.
  std::string out = ok("cell f(a: u64) -> u64 { output a + 0xFFFFFFFFFFFFFFFF + 00018446744073709551615; }");
  EXPECT_NE(out.find("pulse|int:18446744073709551615|18446744073709552000\ncombine|u64|0\n"
                     "pulse|int:18446744073709551615|"),
            std::string::npos);
}

TEST(Stage0, TooManyVariables) {
  std::string src = "cell main() -> float {\n";
  for (int i = 0; i < 257; i++) src += "let v" + std::to_string(i) + " = 0;\n";
  src += "output 0; }";
  EXPECT_EQ(fails(src), "258:5: cell main binds more than 256 variables");
}

TEST(Stage0, DeepNestingIsAnError) {
  // Only the phrase is checked, because the position where the depth limit trips depends on
  // kMaxDepth.
  std::string src = "cell main() -> float { output " + std::string(500, '(') + "1" +
                    std::string(500, ')') + "; }";
  EXPECT_NE(fails(src).find("nested too deeply"), std::string::npos);
}

}  // namespace
