// Stage 0's parser and HazelCode writer. One pass over the items collects cells, records, layouts
// and tests; a second pass compiles each body straight to text (recursive descent, each function
// answering its code), exactly as toolchain/lib/compiler.vextral does.
#include <cstdint>
#include <map>

#include "stage0.h"

namespace {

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
};

[[noreturn]] void err(const C& c, int p, const std::string& m) {
  throw S0Error{c.t[(size_t)p].line, c.t[(size_t)p].col, m};
}

bool is(const C& c, int p, const char* text) {
  return c.t[(size_t)p].kind == T_PUNCT && c.t[(size_t)p].text == text;
}

std::string describe(const C& c, int p) {
  const S0Tok& k = c.t[(size_t)p];
  if (k.kind == T_EOF) return "the end of the file";
  if (k.kind == T_STR) return "a string";
  return "'" + k.text + "'";
}

int expect(const C& c, int p, const char* text) {
  if (!is(c, p, text)) err(c, p, std::string("expected '") + text + "', found " + describe(c, p));
  return p + 1;
}

int need_name(const C& c, int p) {
  if (c.t[(size_t)p].kind != T_NAME) err(c, p, "expected a name, found " + describe(c, p));
  return p + 1;
}

// HazelCode text argument: the empty text is "_", and the bytes the loader reads specially are
// escaped.
std::string esc(const std::string& s) {
  if (s.empty()) return "_";
  if (s == "_") return "%5F";
  std::string o;
  for (char ch : s) {
    if (ch == '|') o += "%7C";
    else if (ch == '\\') o += "%5C";
    else if (ch == '\n') o += "%0A";
    else if (ch == '\r') o += "%0D";
    else if (ch == '%') o += "%25";
    else o += ch;
  }
  return o;
}

std::string op(const std::string& tag, const std::string& text, double num) {
  return tag + "|" + esc(text) + "|" + s0_num_text(num) + "\n";
}

std::string op0(const std::string& tag) { return op(tag, "", 0); }

// A constant number; in sys cells it carries its exact integer in the text.
std::string konst(const St& s, double v) {
  if (s.sys) return op("pulse", "int:" + s0_num_text(v), v);
  return op("pulse", "", v);
}

std::string nil_code() { return op("grow_list", "", 0) + op("pulse", "", 0) + op0("probe"); }

int find(const std::vector<std::string>& v, const std::string& x) {
  for (size_t i = 0; i < v.size(); i++)
    if (v[i] == x) return (int)i;
  return -1;
}

int find_cell(const C& c, const std::string& name) {
  for (size_t i = 0; i < c.cells.size(); i++)
    if (c.cells[i].name == name) return (int)i;
  return -1;
}

int find_rec(const C& c, const std::string& name) {
  for (size_t i = 0; i < c.recs.size(); i++)
    if (c.recs[i].name == name) return (int)i;
  return -1;
}

// Why a value of this type cannot be indexed.
std::string no_index(const std::string& t) {
  if (t == "string") return "a text is read by character with char_at(text, i), not with []";
  return "only a list can be indexed, not " + t;
}

bool is_num_type(const std::string& t) {
  return t == "float" || t == "bool" || t == "u64" || t == "i64" || t == "int";
}

// Numbers of every kind pass for one another, except u64 and i64, which sys cells keep apart.
bool compatible(const std::string& want, const std::string& have) {
  if (want == "any" || have == "any" || want == have) return true;
  if (!is_num_type(want) || !is_num_type(have)) return false;
  bool w64 = want == "u64" || want == "i64", h64 = have == "u64" || have == "i64";
  return !(w64 && h64);
}

bool known_type(const C& c, const std::string& t) {
  static const char* const base[] = {"float", "string", "list", "bool", "nil", "any", "u64", "i64"};
  for (const char* b : base)
    if (t == b) return true;
  return find_rec(c, t) >= 0;
}

// "int" (an integer literal) takes the cell's own integer type where a type must be named.
std::string resolve(const St& s, const std::string& t) { return t == "int" ? s.ret : t; }

St bind(const C& c, St s, const std::string& name, const std::string& type, int p) {
  if (find(s.all, name) < 0) {
    s.all.push_back(name);
    s.allt.push_back(type);
    if ((int)s.all.size() > kMaxVars)
      err(c, p, "cell " + s.cn + " binds more than " + std::to_string(kMaxVars) + " variables");
  }
  return s;
}

St declare(const C& c, St s, const std::string& name, const std::string& type, int p) {
  if (find(s.vn, name) >= 0) err(c, p, name + " is already declared");
  if (find(c.imports, name) >= 0) err(c, p, name + " names an imported module");
  s.vn.push_back(name);
  s.vt.push_back(type);
  return bind(c, s, name, type, p);
}

bool punct_in(const S0Tok& t, const std::string& set) {
  return t.kind == T_PUNCT && set.find("|" + t.text + "|") != std::string::npos;
}

// Can this token end an operand?
bool value_end(const S0Tok& t) {
  return t.kind == T_NAME || t.kind == T_NUM || t.kind == T_STR || punct_in(t, "|)|]|true|false|nil|");
}

// Is there a blank before token k (of a text that starts at a)? Calls, indexes, fields, commas and
// unary signs stick to their neighbours; everything else is set apart by one blank.
bool spaced(const C& c, int a, int k) {
  const S0Tok& t = c.t[(size_t)k];
  const S0Tok& pv = c.t[(size_t)k - 1];
  if (punct_in(t, "|)|]|,|.|;|") || punct_in(pv, "|(|[|.|")) return false;
  if (punct_in(t, "|(|[|") && value_end(pv)) return false;
  if (punct_in(pv, "|-|~|") && (k - 1 == a || !value_end(c.t[(size_t)k - 2]))) return false;
  return true;
}

// The text of tokens [a, b), for need and give messages: made from the tokens alone, so it does not
// depend on the source's spacing, line ends or comments.
std::string token_text(const C& c, int a, int b) {
  std::string o;
  for (int k = a; k < b; k++) {
    const S0Tok& t = c.t[(size_t)k];
    if (k > a && spaced(c, a, k)) o += ' ';
    if (t.kind == T_STR) {
      o += '"';
      for (char ch : t.text) {
        unsigned char u = (unsigned char)ch;
        if (ch == '\\') o += "\\\\";
        else if (ch == '"') o += "\\\"";
        else if (ch == '\n') o += "\\n";
        else if (ch == '\r') o += "\\r";
        else if (ch == '\t') o += "\\t";
        else if (u < 32 || u == 127) {
          const char* hx = "0123456789ABCDEF";
          o += "\\x";
          o += hx[u >> 4];
          o += hx[u & 15];
        } else o += ch;
      }
      o += '"';
    } else {
      o += t.text;
    }
  }
  return o;
}

// Exact decimal of an integer literal (for sys cells), or "" when it does not fit in 64 bits.
std::string exact_int(const std::string& lit) {
  std::string d;
  if (lit.size() > 1 && (lit[1] == 'x' || lit[1] == 'X')) {
    std::string h = lit.substr(2);
    size_t z = 0;
    while (z + 1 < h.size() && h[z] == '0') z++;
    h = h.substr(z);
    if (h.size() > 16) return "";
    uint64_t v = 0;
    for (char ch : h) v = v * 16 + (uint64_t)(ch <= '9' ? ch - '0' : (ch | 32) - 'a' + 10);
    return std::to_string(v);
  }
  size_t z = 0;
  while (z + 1 < lit.size() && lit[z] == '0') z++;
  d = lit.substr(z);
  if (d.size() > 20 || (d.size() == 20 && d > "18446744073709551615")) return "";
  return d;
}

bool is_int_lit(const std::string& lit) {
  if (lit.size() > 1 && (lit[1] == 'x' || lit[1] == 'X')) return true;
  return lit.find_first_of(".eE") == std::string::npos;
}

// A number literal (neg: a minus sign was folded into it).
std::string number(const C& c, const St& s, int p, bool neg) {
  const std::string& lit = c.t[(size_t)p].text;
  // The floor reads at most 63 bytes of a number; a longer literal would silently mean another.
  if (lit.size() > 60) err(c, p, "this number has too many digits (60 at most)");
  double v = s0_str_num(lit);
  if (neg) v = -v;
  if (!s.sys) return op("pulse", "", v);
  if (!is_int_lit(lit)) err(c, p, "sys cells compute on whole numbers; " + lit + " is not one");
  std::string d = exact_int(lit);
  if (d.empty()) err(c, p, "the number " + lit + " does not fit in 64 bits");
  if (neg && d != "0") d = "-" + d;
  return op("pulse", "int:" + d, v);
}

X p_expr(const C& c, const St& s, int p, double lab, int d);

// "(" args ")": the code of every argument, their types, the position after ")".
struct Args {
  std::string code;
  std::vector<std::string> types;
  int pos;
  double lab;
};

Args p_args(const C& c, const St& s, int p, double lab, int d) {
  Args a{"", {}, expect(c, p, "("), lab};
  if (is(c, a.pos, ")")) {
    a.pos++;
    return a;
  }
  for (;;) {
    X x = p_expr(c, s, a.pos, a.lab, d);
    a.code += x.code;
    a.types.push_back(x.type);
    a.pos = x.pos;
    a.lab = x.lab;
    if (is(c, a.pos, ")")) return a.pos++, a;
    a.pos = expect(c, a.pos, ",");
  }
}

std::string plural(size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

// Checks a call of a program cell; first is 1 for a method (its record is argument 0).
void check_call(const C& c, int p, const Cell& cl, const std::vector<std::string>& types,
                size_t first) {
  size_t k = types.size() + first;
  if (k != cl.pn.size())
    err(c, p, cl.name + " takes " + plural(cl.pn.size()) + ", not " + std::to_string(k));
  for (size_t i = 0; i < types.size(); i++)
    if (!compatible(cl.pt[i + first], types[i]))
      err(c, p, "argument " + std::to_string(i + first + 1) + " of " + cl.name + " must be " +
                    cl.pt[i + first] + ", not " + types[i]);
}

// name(args): a program cell, a language form, or a builtin of the floor.
X p_call(const C& c, const St& s, int p, double lab, int d) {
  std::string name = c.t[(size_t)p].text;
  Args a = p_args(c, s, p + 1, lab, d);
  size_t k = a.types.size();
  int ci = find_cell(c, name);
  std::string kk = s0_num_text((double)k);
  if (ci >= 0) {
    const Cell& cl = c.cells[(size_t)ci];
    if (s.sys && !cl.sys) err(c, p, "a sys cell calls only sys cells; " + name + " is not one");
    check_call(c, p, cl, a.types, 0);
    return {a.code + op("dispatch", name, (double)k), a.pos, cl.ret, a.lab, true};
  }
  bool mem = name == "load8" || name == "load16" || name == "load32" || name == "load64" ||
             name == "store8" || name == "store16" || name == "store32" || name == "store64";
  if (mem) {
    size_t want = name[0] == 'l' ? 1 : 2;
    if (!s.sys) err(c, p, name + " works only in sys cells");
    if (k != want) err(c, p, name + " takes " + plural(want) + ", not " + kk);
    return {a.code + op("builtin", name, (double)k), a.pos, "u64", a.lab, true};
  }
  if (s.sys) err(c, p, "a sys cell calls only sys cells; " + name + " is not one");
  static const std::map<std::string, std::pair<std::string, size_t>> forms = {
      {"inbox", {"fleet_inbox", 0}},
      {"send", {"fleet_send", 2}},
      {"run_all", {"task_run_all", 0}},
      {"kill", {"task_kill", 1}}};
  auto f = forms.find(name);
  if (f != forms.end()) {
    if (k != f->second.second)
      err(c, p, name + " takes " + plural(f->second.second) + ", not " + kk);
    return {a.code + op("builtin", f->second.first, (double)k), a.pos, "any", a.lab, true};
  }
  std::string table = s0_builtin_table;
  if (table.find("|" + name + "/" + kk + "|") != std::string::npos)
    return {a.code + op("builtin", name, (double)k), a.pos, "any", a.lab, true};
  if (table.find("|" + name + "/") != std::string::npos)
    err(c, p, "the builtin " + name + " does not take " + plural(k));
  err(c, p, "there is no cell or builtin named " + name);
}

// Record literal: Name { field: value, ... }; fields left out are nil.
X p_record(const C& c, const St& s, int p, double lab, int d) {
  const Rec& r = c.recs[(size_t)find_rec(c, c.t[(size_t)p].text)];
  int q = p + 2;
  std::string code;
  std::vector<std::string> given;
  while (!is(c, q, "}")) {
    q = need_name(c, q);
    std::string f = c.t[(size_t)q - 1].text;
    int fi = find(r.fn, f);
    if (fi < 0) err(c, q - 1, "record " + r.name + " has no field " + f);
    if (find(given, f) >= 0) err(c, q - 1, "field " + f + " is given twice");
    given.push_back(f);
    q = expect(c, q, ":");
    X x = p_expr(c, s, q, lab, d);
    if (!compatible(r.ft[(size_t)fi], x.type))
      err(c, q, "field " + f + " of " + r.name + " holds " + r.ft[(size_t)fi] + ", not " + x.type);
    code += op("pulse_str", f, 0) + x.code;
    q = x.pos;
    lab = x.lab;
    if (!is(c, q, "}")) q = expect(c, q, ",");
  }
  for (const std::string& f : r.fn)
    if (find(given, f) < 0) code += op("pulse_str", f, 0) + nil_code();
  return {code + op("grow_organ", r.name, (double)r.fn.size()), q + 1, r.name, lab, false};
}

// spawn f(args) [limit n]: the task's number.
X p_spawn(const C& c, const St& s, int p, double lab, int d) {
  if (s.sys) err(c, p, "spawn works only in interpreted cells");
  int q = need_name(c, p + 1);
  std::string name = c.t[(size_t)p + 1].text;
  int ci = find_cell(c, name);
  if (ci < 0) err(c, p + 1, "there is no cell named " + name);
  Args a = p_args(c, s, q, lab, d);
  check_call(c, p + 1, c.cells[(size_t)ci], a.types, 0);
  std::string limit = op("pulse", "", 0);
  q = a.pos;
  lab = a.lab;
  if (c.t[(size_t)q].kind == T_NAME && c.t[(size_t)q].text == "limit") {
    X x = p_expr(c, s, q + 1, lab, d);
    limit = x.code;
    q = x.pos;
    lab = x.lab;
  }
  return {op("pulse_str", name, 0) + limit + a.code +
              op("builtin", "task_spawn", (double)a.types.size() + 2),
          q, "float", lab, true};
}


X p_primary(const C& c, const St& s, int p, double lab, int d) {
  const S0Tok& k = c.t[(size_t)p];
  if (k.kind == T_NUM) return {number(c, s, p, false), p + 1, s.sys ? "int" : "float", lab, false};
  if (k.kind == T_STR) {
    if (s.sys) err(c, p, "sys cells compute on u64 and i64 only");
    return {op("pulse_str", k.text, 0), p + 1, "string", lab, false};
  }
  if (is(c, p, "true") || is(c, p, "false"))
    return {konst(s, is(c, p, "true") ? 1 : 0), p + 1, s.sys ? "int" : "bool", lab, false};
  if (is(c, p, "nil")) {
    if (s.sys) err(c, p, "sys cells compute on u64 and i64 only");
    return {nil_code(), p + 1, "nil", lab, false};
  }
  if (is(c, p, "(")) {
    X x = p_expr(c, s, p + 1, lab, d);
    x.pos = expect(c, x.pos, ")");
    x.call = false;
    return x;
  }
  if (is(c, p, "[")) {
    if (s.sys) err(c, p, "sys cells compute on u64 and i64 only");
    int q = p + 1;
    std::string code;
    double n = 0;
    while (!is(c, q, "]")) {
      X x = p_expr(c, s, q, lab, d);
      code += x.code;
      q = x.pos;
      lab = x.lab;
      n++;
      if (!is(c, q, "]")) q = expect(c, q, ",");
    }
    return {code + op("grow_list", "", n), q + 1, "list", lab, false};
  }
  if (is(c, p, "spawn")) return p_spawn(c, s, p, lab, d);
  if (k.kind != T_NAME) err(c, p, "expected an expression, found " + describe(c, p));
  if (is(c, p + 1, "(")) return p_call(c, s, p, lab, d);
  int vi = find(s.vn, k.text);
  if (vi >= 0) return {op("sense", k.text, 0), p + 1, s.vt[(size_t)vi], lab, false};
  if (find_rec(c, k.text) >= 0 && is(c, p + 1, "{")) {
    if (s.sys) err(c, p, "sys cells compute on u64 and i64 only");
    return p_record(c, s, p, lab, d);
  }
  if (find(c.imports, k.text) >= 0 && is(c, p + 1, ".")) {
    if (s.sys) err(c, p, "a sys cell calls only sys cells");
    int q = need_name(c, p + 2);
    if (!is(c, q, "(")) err(c, q, "expected '(' after " + k.text + "." + c.t[(size_t)q - 1].text);
    Args a = p_args(c, s, q, lab, d);
    return {a.code + op("dispatch", k.text + "." + c.t[(size_t)q - 1].text, (double)a.types.size()),
            a.pos, "any", a.lab, true};
  }
  err(c, p, "unknown name " + k.text);
}

// The record type a field belongs to, checked against what the compiler knows of the value.
std::string field_type(const C& c, int p, const std::string& type, const std::string& f) {
  int ri = find_rec(c, type);
  if (ri >= 0) {
    int fi = find(c.recs[(size_t)ri].fn, f);
    if (fi < 0) err(c, p, "record " + type + " has no field " + f);
    return c.recs[(size_t)ri].ft[(size_t)fi];
  }
  if (type != "any") err(c, p, "a " + type + " has no fields");
  for (const Rec& r : c.recs)
    if (find(r.fn, f) >= 0) return "any";
  err(c, p, "no record has a field " + f);
}

X p_postfix(const C& c, const St& s, int p, double lab, int d) {
  X x = p_primary(c, s, p, lab, d);
  for (;;) {
    int q = x.pos;
    if (is(c, q, "[")) {
      if (s.sys) err(c, q, "sys cells compute on u64 and i64 only");
      if (x.type != "any" && x.type != "list") err(c, q, no_index(x.type));
      X i = p_expr(c, s, q + 1, x.lab, d);
      x = {x.code + i.code + op0("probe"), expect(c, i.pos, "]"), "any", i.lab, false};
    } else if (is(c, q, ".")) {
      if (s.sys) err(c, q, "sys cells compute on u64 and i64 only");
      int r = need_name(c, q + 1);
      std::string f = c.t[(size_t)q + 1].text;
      if (is(c, r, "(")) {
        // A method: the record's own cell when its type is known, else the one cell of that name.
        int ci = -1;
        if (find_rec(c, x.type) >= 0) {
          ci = find_cell(c, x.type + "." + f);
          if (ci < 0) err(c, q + 1, "record " + x.type + " has no method " + f);
        } else {
          if (x.type != "any") err(c, q + 1, "a " + x.type + " has no methods");
          int found = 0;
          for (size_t i = 0; i < c.cells.size(); i++) {
            const std::string& n = c.cells[i].name;
            if (n.size() > f.size() + 1 && n.compare(n.size() - f.size(), f.size(), f) == 0 &&
                n[n.size() - f.size() - 1] == '.') {
              if (found++ == 0) ci = (int)i;
            }
          }
          if (found == 0) err(c, q + 1, "no record has a method " + f);
          if (found > 1)
            err(c, q + 1, "several records have a method " + f + "; the compiler cannot tell which");
        }
        const Cell& cl = c.cells[(size_t)ci];
        Args a = p_args(c, s, r, x.lab, d);
        check_call(c, q + 1, cl, a.types, 1);
        x = {x.code + a.code + op("dispatch", cl.name, (double)a.types.size() + 1), a.pos, cl.ret,
             a.lab, true};
      } else {
        std::string t = field_type(c, q + 1, x.type, f);
        x = {x.code + op("read_field", f, 0), r, t, x.lab, false};
      }
    } else {
      return x;
    }
  }
}

X p_unary(const C& c, const St& s, int p, double lab, int d) {
  if (d > kMaxDepth) err(c, p, "this is nested too deeply");
  if (is(c, p, "-") && c.t[(size_t)p + 1].kind == T_NUM)  // a negative literal
    return {number(c, s, p + 1, true), p + 2, s.sys ? "int" : "float", lab, false};
  if (is(c, p, "-") || is(c, p, "~")) {
    X x = p_unary(c, s, p + 1, lab, d + 1);
    if (!s.sys && !is_num_type(x.type) && x.type != "any")
      err(c, p, c.t[(size_t)p].text + " needs a number, not " + x.type);
    std::string t = s.sys ? x.type : "float";
    std::string code = x.code + konst(s, -1);
    if (is(c, p, "-")) code += op("scale", s.sys ? resolve(s, t) : "", 0);
    else code += op("builtin", "bxor", 2);
    return {code, x.pos, t, x.lab, false};
  }
  return p_postfix(c, s, p, lab, d);
}

struct BinOp {
  const char* tok;
  int level;
  const char* tag;   // operation tag, or "builtin"
  const char* name;  // builtin name
};
const BinOp kBinOps[] = {
    {"|", 5, "builtin", "bor"},   {"^", 6, "builtin", "bxor"},   {"&", 7, "builtin", "band"},
    {"<<", 8, "builtin", "shl"},  {">>", 8, "builtin", "shr"},   {"+", 9, "combine", ""},
    {"-", 9, "subtract", ""},     {"*", 10, "scale", ""},        {"/", 10, "divide", ""},
    {"%", 10, "builtin", "mod"},
};

// The type of a sys operation over two integer types.
std::string sys_join(const C& c, int p, const std::string& a, const std::string& b) {
  if (a == "int") return b;
  if (b == "int" || a == b) return a;
  err(c, p, "cannot mix " + a + " and " + b + " in one operation");
}

X p_bin(const C& c, const St& s, int p, double lab, int level, int d) {
  if (level > 10) return p_unary(c, s, p, lab, d);
  X x = p_bin(c, s, p, lab, level + 1, d);
  for (;;) {
    const BinOp* bo = nullptr;
    for (const BinOp& b : kBinOps)
      if (b.level == level && is(c, x.pos, b.tok)) bo = &b;
    if (!bo) return x;
    int q = x.pos;
    X y = p_bin(c, s, q + 1, x.lab, level + 1, d);
    std::string t;
    std::string code = x.code + y.code;
    if (s.sys) {
      t = sys_join(c, q, x.type, y.type);
      if (std::string(bo->tag) == "builtin") code += op("builtin", bo->name, 2);
      else code += op(bo->tag, resolve(s, t), 0);
    } else {
      std::string tk = bo->tok;
      if (tk == "+") {
        if (x.type == "string" || y.type == "string") t = "string";
        else if (is_num_type(x.type) && is_num_type(y.type)) t = "float";
        else t = "any";
        for (const std::string& u : {x.type, y.type})
          if (u != "any" && u != "string" && !is_num_type(u))
            err(c, q, "+ joins texts or adds numbers, not " + u);
        if (t == "string" && (is_num_type(x.type) || is_num_type(y.type)))
          err(c, q, "+ joins two texts; use concat to join a text and a number");
      } else {
        t = "float";
        for (const std::string& u : {x.type, y.type})
          if (u != "any" && !is_num_type(u)) err(c, q, tk + " needs numbers, not " + u);
      }
      if (std::string(bo->tag) == "builtin") code += op("builtin", bo->name, 2);
      else code += op0(bo->tag);
    }
    x = {code, y.pos, t, y.lab, false};
  }
}

X p_cmp(const C& c, const St& s, int p, double lab, int d) {
  static const char* const toks[] = {"==", "!=", "<", "<=", ">", ">="};
  static const char* const tags[] = {"threshold_eq", "threshold_ne", "threshold_lt",
                                     "threshold_le", "threshold_gt", "threshold_ge"};
  X x = p_bin(c, s, p, lab, 5, d);
  for (int i = 0; i < 6; i++) {
    if (!is(c, x.pos, toks[i])) continue;
    int q = x.pos;
    X y = p_bin(c, s, q + 1, x.lab, 5, d);
    std::string text;
    if (s.sys) text = resolve(s, sys_join(c, q, x.type, y.type));
    else if (i >= 2)
      for (const std::string& u : {x.type, y.type})
        if (u != "any" && !is_num_type(u)) err(c, q, std::string(toks[i]) + " compares numbers, not " + u);
    for (int j = 0; j < 6; j++)
      if (is(c, y.pos, toks[j])) err(c, y.pos, "comparisons do not chain; join them with and");
    return {x.code + y.code + op(tags[i], text, 0), y.pos, s.sys ? "int" : "bool", y.lab, false};
  }
  return x;
}

X p_not(const C& c, const St& s, int p, double lab, int d) {
  if (d > kMaxDepth) err(c, p, "this is nested too deeply");
  if (!is(c, p, "not")) return p_cmp(c, s, p, lab, d);
  X x = p_not(c, s, p + 1, lab, d + 1);
  double t = x.lab, e = x.lab + 1;
  std::string code = x.code + op("gate", "", t) + konst(s, 0) + op("route", "", e) +
                     op("junction", "", t) + konst(s, 1) + op("junction", "", e);
  return {code, x.pos, s.sys ? "int" : "bool", x.lab + 2, false};
}

X p_and(const C& c, const St& s, int p, double lab, int d) {
  X x = p_not(c, s, p, lab, d);
  while (is(c, x.pos, "and")) {
    X y = p_not(c, s, x.pos + 1, x.lab, d);
    double f = y.lab, e = y.lab + 1;
    std::string code = x.code + op("gate", "", f) + y.code + op("gate", "", f) + konst(s, 1) +
                       op("route", "", e) + op("junction", "", f) + konst(s, 0) +
                       op("junction", "", e);
    x = {code, y.pos, s.sys ? "int" : "bool", y.lab + 2, false};
  }
  return x;
}

X p_or(const C& c, const St& s, int p, double lab, int d) {
  X x = p_and(c, s, p, lab, d);
  while (is(c, x.pos, "or")) {
    X y = p_and(c, s, x.pos + 1, x.lab, d);
    double t = y.lab, f = y.lab + 1, e = y.lab + 2;
    std::string code = x.code + op("gate", "", t) + konst(s, 1) + op("route", "", e) +
                       op("junction", "", t) + y.code + op("gate", "", f) + konst(s, 1) +
                       op("route", "", e) + op("junction", "", f) + konst(s, 0) +
                       op("junction", "", e);
    x = {code, y.pos, s.sys ? "int" : "bool", y.lab + 3, false};
  }
  return x;
}

X p_expr(const C& c, const St& s, int p, double lab, int d) {
  if (d > kMaxDepth) err(c, p, "this is nested too deeply");
  return p_or(c, s, p, lab, d + 1);
}

// Statements answer their code, the next position and the state after them.
struct R {
  std::string code;
  int pos;
  St s;
};

R p_block(const C& c, St s, int p, int d);

std::string need_code(const C& c, St& s, const X& x, int p0, const std::string& kw) {
  double f = x.lab, ok = x.lab + 1;
  s.lab = x.lab + 2;
  std::string msg = kw + " failed in " + s.who + ": " + token_text(c, p0, x.pos);
  return x.code + op("gate", "", f) + op("route", "", ok) + op("junction", "", f) +
         op("pulse_str", msg, 0) + op("builtin", "fail", 1) + op0("discard") +
         op("junction", "", ok);
}

void not_in_sys(const C& c, const St& s, int p) {
  if (s.sys) err(c, p, c.t[(size_t)p].text + " works only in interpreted cells");
}

// Is the statement at p an assignment (a name, then [..] and .name steps, then "=")?
bool is_assign(const C& c, int p) {
  int q = p + 1;
  for (;;) {
    if (is(c, q, "=")) return true;
    if (is(c, q, ".") && c.t[(size_t)q + 1].kind == T_NAME) {
      q += 2;
    } else if (is(c, q, "[")) {
      int depth = 0;
      for (;;) {
        if (c.t[(size_t)q].kind == T_EOF) return false;
        if (is(c, q, "[")) depth++;
        if (is(c, q, "]") && --depth == 0) break;
        q++;
      }
      q++;
    } else {
      return false;
    }
  }
}

R p_assign(const C& c, St s, int p, int d) {
  std::string root = c.t[(size_t)p].text;
  int vi = find(s.vn, root);
  if (vi < 0) err(c, p, "unknown name " + root);
  std::string type = s.vt[(size_t)vi];
  int q = p + 1;
  // Steps: for an index its code, for a field its name.
  std::vector<bool> isfield;
  std::vector<std::string> key;
  while (!is(c, q, "=")) {
    if (s.sys) err(c, q, "sys cells compute on u64 and i64 only");
    if (is(c, q, "[")) {
      if (type != "any" && type != "list") err(c, q, no_index(type));
      X x = p_expr(c, s, q + 1, s.lab, d);
      s.lab = x.lab;
      isfield.push_back(false);
      key.push_back(x.code);
      q = expect(c, x.pos, "]");
      type = "any";
    } else {
      std::string f = c.t[(size_t)q + 1].text;
      type = field_type(c, q + 1, type, f);
      isfield.push_back(true);
      key.push_back(f);
      q += 2;
    }
  }
  X v = p_expr(c, s, q + 1, s.lab, d);
  s.lab = v.lab;
  int end = expect(c, v.pos, ";");
  size_t n = key.size();
  if (n == 0) {
    if (s.sys && !compatible(type, v.type))
      err(c, q + 1, root + " holds " + type + ", not " + v.type);
    if (!compatible(type, v.type)) s.vt[(size_t)vi] = "any";
    return {v.code + op("hold", root, 0), end, s};
  }
  if (!compatible(type, v.type)) err(c, q + 1, "this place holds " + type + ", not " + v.type);
  auto write = [&](size_t i) {
    return isfield[i] ? op("write_field", key[i], 0) : op0("implant");
  };
  if (n == 1) {
    std::string k1 = isfield[0] ? "" : key[0];
    return {op("sense", root, 0) + k1 + v.code + write(0) + op("hold", root, 0), end, s};
  }
  // Deeper paths: the keys go to temporaries first, then each level is read, the innermost
  // written, and the levels written back outward.
  std::string code;
  std::vector<std::string> push(n);
  for (size_t i = 0; i < n; i++) {
    if (isfield[i]) continue;
    std::string tmp = "#k" + s0_num_text((double)i + 1);
    code += key[i] + op("hold", tmp, 0);
    s = bind(c, s, tmp, "any", p);
    push[i] = op("sense", tmp, 0);
  }
  for (size_t l = 0; l < n; l++) {
    code += op("sense", root, 0);
    for (size_t i = 0; i < l; i++)
      code += push[i] + (isfield[i] ? op("read_field", key[i], 0) : op0("probe"));
    code += push[l];
  }
  code += v.code;
  for (size_t l = n; l-- > 0;) code += write(l);
  return {code + op("hold", root, 0), end, s};
}

// gate C then { ... } else gate C then { ... } ... [else { ... }]: the chain is read in a loop, not
// by recursion, so a long chain of tests does not count as nesting.
R p_gate(const C& c, St s, int p, int d) {
  std::vector<std::string> conds, bodies;
  std::vector<double> fl, el;  // each test's false label, and its end label (-1: no else)
  std::string last;            // the code of the final else block
  int q = p;
  for (;;) {
    X x = p_expr(c, s, q + 1, s.lab, d);
    int t = expect(c, x.pos, "then");
    fl.push_back(x.lab);
    s.lab = x.lab + 1;
    R b = p_block(c, s, t, d);
    s = b.s;
    conds.push_back(x.code);
    bodies.push_back(b.code);
    q = b.pos;
    if (!is(c, q, "else")) {
      el.push_back(-1);
      break;
    }
    el.push_back(s.lab);
    s.lab++;
    if (is(c, q + 1, "gate")) {
      q++;
      continue;
    }
    R o = p_block(c, s, q + 1, d);
    s = o.s;
    last = o.code;
    q = o.pos;
    break;
  }
  std::string code = last;  // assembled from the innermost test outward
  for (size_t i = conds.size(); i-- > 0;) {
    std::string head = conds[i] + op("gate", "", fl[i]) + bodies[i];
    if (el[i] < 0) code = head + op("junction", "", fl[i]);
    else
      code = head + op("route", "", el[i]) + op("junction", "", fl[i]) + code +
             op("junction", "", el[i]);
  }
  return {code, q, s};
}

R p_stmt(const C& c, St s, int p, int d) {
  const S0Tok& k = c.t[(size_t)p];
  if (is(c, p, "let")) {
    int q = need_name(c, p + 1);
    std::string name = c.t[(size_t)p + 1].text;
    q = expect(c, q, "=");
    X x = p_expr(c, s, q, s.lab, d);
    s.lab = x.lab;
    int end = expect(c, x.pos, ";");
    std::string t = resolve(s, x.type);
    s = declare(c, s, name, t, p + 1);
    return {x.code + op("hold", name, 0), end, s};
  }
  if (is(c, p, "gate")) return p_gate(c, s, p, d);
  if (is(c, p, "while")) {
    X x = p_expr(c, s, p + 1, s.lab, d);
    double top = x.lab, end = x.lab + 1;
    s.lab = x.lab + 2;
    s.lb.push_back(end);
    s.lc.push_back(top);
    R b = p_block(c, s, x.pos, d);
    s = b.s;
    s.lb.pop_back();
    s.lc.pop_back();
    return {op("junction", "", top) + x.code + op("gate", "", end) + b.code +
                op("route", "", top) + op("junction", "", end),
            b.pos, s};
  }
  if (is(c, p, "for")) {
    not_in_sys(c, s, p);
    int q = need_name(c, p + 1);
    std::string name = c.t[(size_t)p + 1].text;
    q = expect(c, q, "in");
    X x = p_expr(c, s, q, s.lab, d);
    if (x.type == "string")
      err(c, q, "for goes over a list; for a text, count with len and read with char_at");
    if (x.type != "any" && x.type != "list") err(c, q, "for goes over a list, not " + x.type);
    std::string lv = "#l" + s0_num_text((double)s.lb.size() + 1);
    std::string iv = "#i" + s0_num_text((double)s.lb.size() + 1);
    double top = x.lab, cont = x.lab + 1, end = x.lab + 2;
    s.lab = x.lab + 3;
    s = bind(c, s, lv, "any", p);
    s = bind(c, s, iv, "any", p);
    size_t vis = s.vn.size();
    s = declare(c, s, name, "any", p + 1);
    s.lb.push_back(end);
    s.lc.push_back(cont);
    R b = p_block(c, s, x.pos, d);
    s = b.s;
    s.lb.pop_back();
    s.lc.pop_back();
    s.vn.resize(vis);
    s.vt.resize(vis);
    std::string code = x.code + op("hold", lv, 0) + op("pulse", "", 0) + op("hold", iv, 0) +
                       op("junction", "", top) + op("sense", iv, 0) + op("sense", lv, 0) +
                       op("builtin", "len", 1) + op0("threshold_lt") + op("gate", "", end) +
                       op("sense", lv, 0) + op("sense", iv, 0) + op0("probe") +
                       op("hold", name, 0) + b.code + op("junction", "", cont) +
                       op("sense", iv, 0) + op("pulse", "", 1) + op0("combine") +
                       op("hold", iv, 0) + op("route", "", top) + op("junction", "", end);
    return {code, b.pos, s};
  }
  if (is(c, p, "break") || is(c, p, "continue")) {
    if (s.lb.empty()) err(c, p, k.text + " outside a loop");
    double l = is(c, p, "break") ? s.lb.back() : s.lc.back();
    return {op("route", "", l), expect(c, p + 1, ";"), s};
  }
  if (is(c, p, "output")) {
    X x = p_expr(c, s, p + 1, s.lab, d);
    s.lab = x.lab;
    if (!compatible(s.ret, x.type)) err(c, p + 1, s.cn + " answers " + s.ret + ", not " + x.type);
    return {x.code + op0("output"), expect(c, x.pos, ";"), s};
  }
  if (is(c, p, "need") || is(c, p, "give")) {
    not_in_sys(c, s, p);
    X x = p_expr(c, s, p + 1, s.lab, d);
    std::string code = need_code(c, s, x, p + 1, k.text);
    return {code, expect(c, x.pos, ";"), s};
  }
  if (is(c, p, "emit")) {
    not_in_sys(c, s, p);
    X a = p_expr(c, s, p + 1, s.lab, d);
    int q = expect(c, a.pos, ",");
    X b = p_expr(c, s, q, a.lab, d);
    s.lab = b.lab;
    return {a.code + b.code + op("builtin", "emit_set", 2) + op0("discard"),
            expect(c, b.pos, ";"), s};
  }
  if (is(c, p, "fleet")) {
    not_in_sys(c, s, p);
    int q = need_name(c, p + 1);
    std::string name = c.t[(size_t)p + 1].text;
    int ci = find_cell(c, name);
    if (ci < 0) err(c, p + 1, "there is no cell named " + name);
    if (c.cells[(size_t)ci].pn.size() != 2 || c.cells[(size_t)ci].sys)
      err(c, p + 1, "a fleet cell takes two parameters, its id and the tick");
    q = expect(c, q, "cells");
    X n = p_expr(c, s, q, s.lab, d);
    q = expect(c, n.pos, "ticks");
    X t = p_expr(c, s, q, n.lab, d);
    double top = t.lab, end = t.lab + 1;
    s.lab = t.lab + 2;
    std::string code = op("junction", "", top) + op("pulse_str", name, 0) + n.code + t.code +
                       op("builtin", "fleet_step", 3) + op("gate", "", end) +
                       op("builtin", "fleet_id", 0) + op("builtin", "fleet_tick", 0) +
                       op("dispatch", name, 2) + op0("discard") + op("route", "", top) +
                       op("junction", "", end);
    return {code, expect(c, t.pos, ";"), s};
  }
  if (is(c, p, "yield") || is(c, p, "close")) {
    not_in_sys(c, s, p);
    std::string name = is(c, p, "yield") ? "task_yield" : "task_close";
    return {op("builtin", name, 0) + op0("discard"), expect(c, p + 1, ";"), s};
  }
  if (k.kind == T_NAME && is_assign(c, p)) return p_assign(c, s, p, d);
  X x = p_expr(c, s, p, s.lab, d);
  if (!x.call) err(c, p, "only a call can stand as a statement on its own");
  s.lab = x.lab;
  return {x.code + op0("discard"), expect(c, x.pos, ";"), s};
}

R p_block(const C& c, St s, int p, int d) {
  if (d > kMaxDepth) err(c, p, "this is nested too deeply");
  int q = expect(c, p, "{");
  size_t vis = s.vn.size();
  std::string code;
  while (!is(c, q, "}")) {
    if (c.t[(size_t)q].kind == T_EOF) err(c, p, "this block has no closing }");
    R r = p_stmt(c, s, q, d + 1);
    code += r.code;
    q = r.pos;
    s = r.s;
  }
  s.vn.resize(vis);
  s.vt.resize(vis);
  return {code, q + 1, s};
}

// Skips a balanced { ... } and answers the position after it.
int skip_block(const C& c, int p) {
  int q = expect(c, p, "{"), depth = 1;
  for (; depth > 0; q++) {
    if (c.t[(size_t)q].kind == T_EOF) err(c, p, "this block has no closing }");
    if (is(c, q, "{")) depth++;
    if (is(c, q, "}")) depth--;
  }
  return q;
}

// name: type, ... up to the closing token.
int p_fields(const C& c, int p, const char* close, std::vector<std::string>& fn,
             std::vector<std::string>& ft) {
  int q = p;
  while (!is(c, q, close)) {
    q = need_name(c, q);
    std::string f = c.t[(size_t)q - 1].text;
    if (find(fn, f) >= 0) err(c, q - 1, f + " is declared twice");
    q = expect(c, q, ":");
    q = need_name(c, q);
    fn.push_back(f);
    ft.push_back(c.t[(size_t)q - 1].text);
    if (!is(c, q, close)) q = expect(c, q, ",");
  }
  return q + 1;
}

int lay_width(const std::string& t) {
  if (t == "u8" || t == "i8") return 1;
  if (t == "u16" || t == "i16") return 2;
  if (t == "u32" || t == "i32") return 4;
  if (t == "u64" || t == "i64") return 8;
  return 0;
}

// The first pass: items, their names and signatures.
void scan(C& c) {
  int p = 0;
  if (is(c, p, "circuit")) {
    p = need_name(c, p + 1);
    c.circuit = c.t[(size_t)p - 1].text;
    p = expect(c, p, ";");
  }
  while (is(c, p, "import")) {
    p = need_name(c, p + 1);
    std::string m = c.t[(size_t)p - 1].text;
    if (find(c.imports, m) >= 0) err(c, p - 1, m + " is imported twice");
    c.imports.push_back(m);
    p = expect(c, p, ";");
  }
  while (c.t[(size_t)p].kind != T_EOF) {
    if (is(c, p, "circuit")) err(c, p, "the circuit line must come first in the file");
    if (is(c, p, "import")) err(c, p, "imports must come before the first record, cell or test");
    if (is(c, p, "record") || is(c, p, "layout")) {
      bool rec = is(c, p, "record");
      int q = need_name(c, p + 1);
      std::string name = c.t[(size_t)p + 1].text;
      std::vector<std::string> fn, ft;
      q = p_fields(c, expect(c, q, "{"), "}", fn, ft);
      if (rec) {
        if (find_rec(c, name) >= 0) err(c, p + 1, "record " + name + " is declared twice");
        c.items.push_back({'r', (int)c.recs.size()});
        c.recs.push_back({name, fn, ft, p + 1});
      } else {
        c.items.push_back({'l', (int)c.lays.size()});
        c.lays.push_back({name, fn, ft, p + 1});
      }
      p = q;
    } else if (is(c, p, "cell")) {
      int q = need_name(c, p + 1);
      Cell cl;
      cl.at = p + 1;
      cl.name = c.t[(size_t)p + 1].text;
      if (is(c, q, ".")) {
        q = need_name(c, q + 1);
        cl.name += "." + c.t[(size_t)q - 1].text;
      }
      q = p_fields(c, expect(c, q, "("), ")", cl.pn, cl.pt);
      q = expect(c, q, "->");
      q = need_name(c, q);
      cl.ret = c.t[(size_t)q - 1].text;
      cl.sys = cl.ret == "u64" || cl.ret == "i64";
      cl.body = q;
      c.items.push_back({'c', (int)c.cells.size()});
      c.cells.push_back(cl);
      p = skip_block(c, q);
    } else if (is(c, p, "test")) {
      if (c.t[(size_t)p + 1].kind != T_STR)
        err(c, p + 1, "expected the test's name as a string, found " + describe(c, p + 1));
      std::string name = c.t[(size_t)p + 1].text;
      if (name.find('\n') != std::string::npos)
        err(c, p + 1, "a test name cannot hold a line feed");
      c.items.push_back({'t', (int)c.tests.size()});
      c.tests.push_back({name, p + 2, p});
      p = skip_block(c, p + 2);
    } else {
      err(c, p, "expected a cell, record, layout or test, found " + describe(c, p));
    }
  }
}

// Checks the declared types and adds the layouts' accessor cells.
void check_decls(C& c) {
  for (const Item& it : c.items) {
    if (it.kind == 'r') {
      const Rec& r = c.recs[(size_t)it.idx];
      for (size_t i = 0; i < r.ft.size(); i++)
        if (!known_type(c, r.ft[i]) || r.ft[i] == "u64" || r.ft[i] == "i64")
          err(c, r.at, "record " + r.name + ": unknown field type " + r.ft[i]);
    } else if (it.kind == 'l') {
      const Lay& l = c.lays[(size_t)it.idx];
      for (size_t i = 0; i < l.fn.size(); i++) {
        if (!lay_width(l.ft[i]))
          err(c, l.at, "layout " + l.name + ": " + l.ft[i] + " is not one of u8 u16 u32 u64 i8 i16 i32 i64");
      }
    } else if (it.kind == 'c') {
      const Cell& cl = c.cells[(size_t)it.idx];
      int p = cl.at;
      if (!known_type(c, cl.ret)) err(c, p, "unknown type " + cl.ret);
      for (const std::string& t : cl.pt) {
        if (!known_type(c, t)) err(c, p, "unknown type " + t);
        bool it64 = t == "u64" || t == "i64";
        if (cl.sys && !it64) err(c, p, "a sys cell takes only u64 and i64 parameters");
        if (!cl.sys && it64)
          err(c, p, "u64 and i64 parameters belong to sys cells (declare the cell -> u64 or -> i64)");
      }
      size_t dot = cl.name.find('.');
      if (dot != std::string::npos) {
        std::string rn = cl.name.substr(0, dot);
        if (find_rec(c, rn) < 0) err(c, p, rn + " is not a record");
        if (cl.pt.empty() || cl.pt[0] != rn)
          err(c, p, "the first parameter of " + cl.name + " must be of type " + rn);
      }
    }
  }
  // Cells, with the layouts' accessors where the layout stands.
  std::vector<Cell> all;
  for (const Item& it : c.items) {
    if (it.kind == 'c') all.push_back(c.cells[(size_t)it.idx]);
    if (it.kind != 'l') continue;
    const Lay& l = c.lays[(size_t)it.idx];
    Cell g;
    g.sys = true;
    g.ret = "u64";
    g.at = l.at;
    g.name = l.name + "_size";
    all.push_back(g);
    for (const std::string& f : l.fn) {
      g.name = l.name + "_" + f;
      g.pn = {"p"};
      g.pt = {"u64"};
      all.push_back(g);
      g.name = l.name + "_set_" + f;
      g.pn = {"p", "v"};
      g.pt = {"u64", "u64"};
      all.push_back(g);
    }
  }
  for (size_t i = 0; i < all.size(); i++)
    for (size_t j = 0; j < i; j++)
      if (all[i].name == all[j].name) err(c, all[i].at, "cell " + all[i].name + " is declared twice");
  c.cells = all;
}

// The accessor cells of one layout.
std::string layout_code(const Lay& l, std::string& decls) {
  std::string code;
  int off = 0, maxal = 1;
  std::vector<int> offs;
  for (const std::string& t : l.ft) {
    int w = lay_width(t);
    off = (off + w - 1) / w * w;
    offs.push_back(off);
    off += w;
    if (w > maxal) maxal = w;
  }
  int size = l.fn.empty() ? 0 : (off + maxal - 1) / maxal * maxal;
  auto num = [](double v) { return op("pulse", "int:" + s0_num_text(v), v); };
  std::string tail = num(0) + op0("output") + "end||0\n";
  decls += op("sys", l.name + "_size", 0) + op("sysret", "u64", 0);
  code += op("block", l.name + "_size", 0) + num(size) + op0("output") + tail;
  for (size_t i = 0; i < l.fn.size(); i++) {
    int w = lay_width(l.ft[i]);
    std::string bits = s0_num_text(w * 8.0);
    std::string addr = op("sense", "p", 0) + num(offs[i]) + op("combine", "u64", 0);
    std::string get = l.name + "_" + l.fn[i], set = l.name + "_set_" + l.fn[i];
    decls += op("sys", get, 1) + op("sysret", "u64", 0) + op("sysvar", "p:u64", 0);
    code += op("block", get, 0) + op("hold", "p", 0) + addr + op("builtin", "load" + bits, 1);
    if (l.ft[i][0] == 'i' && w < 8) {  // sign-extend: (v ^ m) - m with m the sign bit
      double m = w == 1 ? 128 : w == 2 ? 32768 : 2147483648.0;
      code += num(m) + op("builtin", "bxor", 2) + num(m) + op("subtract", "u64", 0);
    }
    code += op0("output") + tail;
    decls += op("sys", set, 2) + op("sysret", "u64", 0) + op("sysvar", "p:u64", 0) +
             op("sysvar", "v:u64", 0);
    code += op("block", set, 0) + op("hold", "v", 0) + op("hold", "p", 0) + addr +
            op("sense", "v", 0) + op("builtin", "store" + bits, 2) + op0("discard") +
            op("sense", "v", 0) + op0("output") + tail;
  }
  return code;
}

// One cell (or a test's body as the cell main): block, guards, parameters, body, the answer 0.
std::string cell_code(const C& c, const Cell& cl, int body, const std::string& who, St& out) {
  St s;
  s.cn = cl.name;
  s.who = who;
  s.sys = cl.sys;
  s.ret = cl.ret;
  std::string code = op("block", cl.name, 0);
  size_t k = cl.pn.size();
  if (!cl.sys)
    for (size_t i = 0; i < k; i++)
      if (cl.pt[i] != "any")
        code += op("checktype", cl.pn[i] + ":" + cl.pt[i], -16.0 * (double)(k - i));
  for (size_t i = k; i-- > 0;) code += op("hold", cl.pn[i], 0);
  for (size_t i = 0; i < k; i++) s = declare(c, s, cl.pn[i], cl.pt[i], cl.at);
  R r = p_block(c, s, body, 0);
  out = r.s;
  return code + r.code + konst(s, 0) + op0("output") + "end||0\n";
}

}  // namespace

S0Result s0_compile(const std::string& source, S0Mode mode, double test_index) {
  S0Result res;
  try {
    C c;
    c.t = s0_lex(source);
    scan(c);
    check_decls(c);
    bool testing = mode == S0_TEST || mode == S0_TEST_ARTIFACT;
    std::string decls, blocks, test_main;
    bool found = false;
    std::vector<std::string> names;
    size_t ci = 0;
    for (const Item& it : c.items) {
      if (it.kind == 'r') {
        const Rec& r = c.recs[(size_t)it.idx];
        decls += op("decl", r.name, (double)r.fn.size());
        for (size_t i = 0; i < r.fn.size(); i++) decls += op("field", r.fn[i] + ":" + r.ft[i], 0);
      } else if (it.kind == 'l') {
        const Lay& l = c.lays[(size_t)it.idx];
        blocks += layout_code(l, decls);
        ci += 1 + 2 * l.fn.size();
      } else if (it.kind == 'c') {
        const Cell& cl = c.cells[ci++];
        St s;
        std::string code = cell_code(c, cl, cl.body, "cell " + cl.name, s);
        for (const std::string& n : s.all)
          if (find(names, n) < 0) names.push_back(n);
        if ((int)names.size() > kMaxNames)
          err(c, cl.at, "the program uses more than 4096 distinct variable names");
        if (testing && cl.name == "main") continue;
        if (cl.sys) {
          decls += op("sys", cl.name, (double)cl.pn.size()) + op("sysret", cl.ret, 0);
          for (size_t i = 0; i < s.all.size(); i++)
            decls += op("sysvar", s.all[i] + ":" + s.allt[i], 0);
        }
        blocks += code;
      } else {
        const Test& t = c.tests[(size_t)it.idx];
        Cell m;
        m.name = "main";
        m.ret = "any";
        m.at = t.at;
        St s;
        std::string code = cell_code(c, m, t.body, "test \"" + t.name + "\"", s);
        if (testing && (double)it.idx == test_index) {
          test_main = code;
          found = true;
        }
      }
    }
    if (testing) {
      res.has_names = true;
      for (const Test& t : c.tests) res.names += t.name + "\n";
      if (!found) return res;
    }
    std::string head;
    if (mode == S0_ARTIFACT || mode == S0_TEST_ARTIFACT) {
      head = op("module", "__MODULE_NAME__", 0) +
             op("imports", s0_num_text((double)c.imports.size()), 0);
      for (const std::string& m : c.imports) head += op("import", m, 0);
    }
    res.out = head + decls + blocks + test_main;
    res.has_out = true;
  } catch (const S0Error& e) {
    res = S0Result{};
    res.status = 1;
    res.message = std::to_string(e.line) + ":" + std::to_string(e.col) + ": " + e.msg;
  }
  return res;
}
