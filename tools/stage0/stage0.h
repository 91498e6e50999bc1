// Stage 0: the bootstrap compiler of Vextral, written in C++ and used only at build time to make
// the first HazelCode form of toolchain/lib/compiler.vextral. It follows the self-hosted compiler
// step for step (same passes, same label and temporary numbering, same text), so both give the same
// bytes for every program; tests/golden/lang holds the programs that prove it.
#pragma once
#include <string>
#include <vector>

// What to build: the four entry cells of the self-hosted compiler.
enum S0Mode { S0_ONLY = 0, S0_ARTIFACT = 1, S0_TEST_ARTIFACT = 2, S0_TEST = 3 };

struct S0Result {
  int status = 0;          // 0 success, 1 the source has an error
  std::string message;     // "line:column: text" when status is 1
  bool has_out = false;    // false for a test build whose test does not exist
  std::string out;         // the HazelCode text
  bool has_names = false;  // test builds write the list of test names
  std::string names;
};

// Compiles one source text. test_index is used by the two test modes.
S0Result s0_compile(const std::string& source, S0Mode mode, double test_index);

// Number text as the floor prints it, and the floor's reading of a number at the start of a text.
std::string s0_num_text(double x);
double s0_str_num(const std::string& s);

// Tokens.
enum S0Kind { T_EOF = 0, T_NAME = 1, T_NUM = 2, T_STR = 3, T_PUNCT = 4 };
struct S0Tok {
  int kind;
  std::string text;  // name, literal spelling, decoded string, punctuation or keyword
  int line, col;
  int start, end;    // byte range in the source
};

struct S0Error {
  int line, col;
  std::string msg;
};

// Splits the source into tokens (the last is T_EOF); throws S0Error.
std::vector<S0Tok> s0_lex(const std::string& src);

// The builtin names and counts that the compiler accepts, as "|name/k|name/k|...|".
extern const char* const s0_builtin_table;
