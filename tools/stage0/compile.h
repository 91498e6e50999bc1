// Stage 0's compiler, shared between its files: the compile context, the per-cell state, and the
// helpers that the expression, statement and item parts all use. Each part answers the code of
// what it read, exactly as the matching cell of toolchain/lib/compiler.vextral does.
#pragma once
#include <string>
#include <vector>

#include "stage0.h"

namespace s0 {

const int kMaxVars = 256;    // variables one cell may bind (the loader's limit)
const int kMaxNames = 4096;  // distinct variable names one run may intern
const int kMaxDepth = 100;   // nesting of expressions and blocks

struct Cell {
  std::string name;
  std::vector<std::string> pn, pt;  // parameter names and types
  std::string ret;
  bool sys = false;
  int body = -1;  // token index of the body's "{"; -1 for a layout accessor
  int at = 0;     // token index of the name (for messages)
};
struct Rec {
  std::string name;
  std::vector<std::string> fn, ft;
  int at = 0;
};
struct Item {
  char kind;  // 'r' record, 'l' layout, 'c' cell, 't' test
  int idx;    // into recs, lays, cells, tests
};
struct Lay {
  std::string name;
  std::vector<std::string> fn, ft;
  int at = 0;
};
struct Test {
  std::string name;
  int body;
  int at;
};

// Per-cell state: labels, visible variables, every bound name, the loops around the statement.
struct St {
  double lab = 1;
  std::vector<std::string> vn, vt;  // visible variables and their static types
  std::vector<std::string> all, allt;
  std::vector<double> lb, lc;  // break and continue labels of the enclosing loops
  std::string cn;              // the cell's name, for messages
  std::string who;             // "cell f" or "test \"name\"" in need/give messages
  bool sys = false;
  std::string ret;
};

// What an expression compiles to.
struct X {
  std::string code;
  int pos;
  std::string type;
  double lab;
  bool call;
};

struct C {
  std::vector<S0Tok> t;
  std::vector<Cell> cells;
  std::vector<Rec> recs;
  std::vector<Lay> lays;
  std::vector<Test> tests;
  std::vector<Item> items;
  std::vector<std::string> imports;
  std::string circuit;
  // Compiled to be linked with other modules (a module artifact, or a file that imports): a
  // method or field of a value of unknown record may belong to another module's record.
  bool linked = false;
};


// Statements answer their code, the next position and the state after them.
struct R {
  std::string code;
  int pos;
  St s;
};

// Messages and tokens (common.cpp).
[[noreturn]] void err(const C& c, int p, const std::string& m);
bool is(const C& c, int p, const char* text);
std::string describe(const C& c, int p);
int expect(const C& c, int p, const char* text);
int need_name(const C& c, int p);
std::string token_text(const C& c, int a, int b);

// HazelCode text (common.cpp).
std::string esc(const std::string& s);
std::string op(const std::string& tag, const std::string& text, double num);
std::string op0(const std::string& tag);
std::string konst(const St& s, double v);
std::string nil_code();
std::string number(const C& c, const St& s, int p, bool neg);

// Names and types (common.cpp).
int find(const std::vector<std::string>& v, const std::string& x);
int find_cell(const C& c, const std::string& name);
int find_rec(const C& c, const std::string& name);
std::string no_index(const std::string& t);
std::string kinds(const std::string& t);
bool is_num_type(const std::string& t);
bool compatible(const std::string& want, const std::string& have);
bool known_type(const C& c, const std::string& t);
bool imported(const std::string& t);
std::string resolve(const St& s, const std::string& t);
std::string field_type(const C& c, int p, const std::string& type, const std::string& f);
std::string sys_join(const C& c, int p, const std::string& a, const std::string& b);
St bind(const C& c, St s, const std::string& name, const std::string& type, int p);
St declare(const C& c, St s, const std::string& name, const std::string& type, int p);

// Expressions (expr.cpp) and statements (stmt.cpp).
X p_expr(const C& c, const St& s, int p, double lab, int d);
R p_block(const C& c, St s, int p, int d);

}  // namespace s0
