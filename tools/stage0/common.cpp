// Stage 0: messages, HazelCode text, names and types, literals.
#include "compile.h"

namespace s0 {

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

// Values of a type that is not a number, named for a message: "not texts", "not lists".
std::string kinds(const std::string& t) {
  if (t == "string") return "texts";
  if (t == "list") return "lists";
  if (t == "nil") return "nil";
  return t + " records";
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
  if (imported(t)) return find(c.imports, t.substr(0, t.find('.'))) >= 0;
  return find_rec(c, t) >= 0;
}

// A record of an imported module, written module.Record. Its fields and methods are known only
// when the program is linked.
bool imported(const std::string& t) {
  size_t dot = t.find('.');
  return dot != std::string::npos && dot > 0;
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

// The record type a field belongs to, checked against what the compiler knows of the value.
std::string field_type(const C& c, int p, const std::string& type, const std::string& f) {
  if (imported(type)) return "any";  // an imported record's fields are not known here
  int ri = find_rec(c, type);
  if (ri >= 0) {
    int fi = find(c.recs[(size_t)ri].fn, f);
    if (fi < 0) err(c, p, "record " + type + " has no field " + f);
    return c.recs[(size_t)ri].ft[(size_t)fi];
  }
  if (type != "any") err(c, p, "a " + type + " has no fields");
  for (const Rec& r : c.recs)
    if (find(r.fn, f) >= 0) return "any";
  if (c.linked) return "any";  // perhaps a field of another module's record
  err(c, p, "no record has a field " + f);
}

// The type of a sys operation over two integer types.
std::string sys_join(const C& c, int p, const std::string& a, const std::string& b) {
  if (a == "int") return b;
  if (b == "int" || a == b) return a;
  err(c, p, "cannot mix " + a + " and " + b + " in one operation");
}

}  // namespace s0
