// Stage 0: expressions, by recursive descent, each answering its code, the next position, its
// static type and the next free label.
#include <map>

#include "compile.h"

namespace s0 {

// "(" args ")": the code of every argument, their types, the position after ")".
struct Args {
  std::string code;
  std::vector<std::string> types;
  int pos;
  double lab;
};

// Expects p at "(". An empty list returns at once with lab unchanged. Otherwise each argument
// starts from the label the previous one left free, so labels never overlap. A separator other
// than "," or ")" fails in expect.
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
    // Moves past ")" before returning, so a.pos is the token after the list.
    if (is(c, a.pos, ")")) return a.pos++, a;
    a.pos = expect(c, a.pos, ",");
  }
}

// For example, plural(1) is "1 argument" and plural(3) is "3 arguments".
std::string plural(size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

// Checks a call of a program cell; first is 1 for a method (its record is argument 0).
void check_call(const C& c, int p, const Cell& cl, const std::vector<std::string>& types,
                size_t first) {
  // k counts the receiver when first is 1. A method called with two arguments must declare three
  // parameters. The types are compared from pt[first] on, so the receiver's own type is not
  // checked here. Argument numbers in messages are 1-based and include the receiver.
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
  // The count is spelled as the floor spells numbers. It serves both the messages and the builtin
  // table lookup of "name/count".
  std::string kk = s0_num_text((double)k);
  // Program cells are tried first, so a cell with the same name as a form or builtin wins over it.
  if (ci >= 0) {
    const Cell& cl = c.cells[(size_t)ci];
    if (s.sys && !cl.sys) err(c, p, "a sys cell calls only sys cells; " + name + " is not one");
    check_call(c, p, cl, a.types, 0);
    return {a.code + op("dispatch", name, (double)k), a.pos, cl.ret, a.lab, true};
  }
  bool mem = name == "load8" || name == "load16" || name == "load32" || name == "load64" ||
             name == "store8" || name == "store16" || name == "store32" || name == "store64";
  if (mem) {
    // The first letter picks the arity: loads take one argument, stores take two. Both are typed
    // u64.
    size_t want = name[0] == 'l' ? 1 : 2;
    if (!s.sys) err(c, p, name + " works only in sys cells");
    if (k != want) err(c, p, name + " takes " + plural(want) + ", not " + kk);
    return {a.code + op("builtin", name, (double)k), a.pos, "u64", a.lab, true};
  }
  // Past the memory builtins, a sys cell may call nothing else.
  if (s.sys) err(c, p, "a sys cell calls only sys cells; " + name + " is not one");
  // Language forms map to a floor builtin name and a fixed arity, and their result is typed any.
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
  // The table holds "|name/arity|" entries. The first search wants the exact arity: f with 2
  // arguments looks for "|f/2|". The second search, with any arity, tells a wrong count apart from
  // an unknown name.
  std::string table = s0_builtin_table;
  if (table.find("|" + name + "/" + kk + "|") != std::string::npos)
    return {a.code + op("builtin", name, (double)k), a.pos, "any", a.lab, true};
  if (table.find("|" + name + "/") != std::string::npos)
    err(c, p, "the builtin " + name + " does not take " + plural(k));
  err(c, p, "there is no cell or builtin named " + name);
}

// Record literal: Name { field: value, ... } or module.Name { ... }; fields left out are nil.
// An imported record's literal names the fields it gives after the record's name
// ("geom.Point x y"); the linker checks them and adds the others.
X p_record(const C& c, const St& s, int p, double lab, int d) {
  // For an imported record, r is this empty record, so r.fn has no fields; imp skips every check
  // that would use it.
  static const Rec none;
  bool imp = is(c, p + 1, ".");
  const Rec& r = imp ? none : c.recs[(size_t)find_rec(c, c.t[(size_t)p].text)];
  std::string rname = imp ? c.t[(size_t)p].text + "." + c.t[(size_t)p + 2].text : r.name;
  // q lands just past "{". That is two tokens on for "Name {" and four for "mod . Name {".
  int q = imp ? p + 4 : p + 2;
  std::string code;
  std::vector<std::string> given;
  while (!is(c, q, "}")) {
    // need_name answers the position after the name, hence the q - 1 below.
    q = need_name(c, q);
    std::string f = c.t[(size_t)q - 1].text;
    int fi = find(r.fn, f);
    if (fi < 0 && !imp) err(c, q - 1, "record " + r.name + " has no field " + f);
    // Duplicates are refused for imported records too, although their field names are not checked
    // here.
    if (find(given, f) >= 0) err(c, q - 1, "field " + f + " is given twice");
    given.push_back(f);
    q = expect(c, q, ":");
    X x = p_expr(c, s, q, lab, d);
    // fi is valid here because a local record's unknown field has already failed above.
    if (!imp && !compatible(r.ft[(size_t)fi], x.type))
      err(c, q, "field " + f + " of " + r.name + " holds " + r.ft[(size_t)fi] + ", not " + x.type);
    // Each field is emitted as its name text followed by its value's code, in the order written.
    code += op("pulse_str", f, 0) + x.code;
    q = x.pos;
    lab = x.lab;
    // A "," before "}" is accepted, so "P { x: 1, }" parses.
    if (!is(c, q, "}")) q = expect(c, q, ",");
  }
  // Only the given fields are emitted. For example, "geom.Point { y: 1 }" grows "geom.Point y"
  // with a count of 1.
  if (imp) {
    std::string text = rname;
    for (const std::string& f : given) text += " " + f;
    return {code + op("grow_organ", text, (double)given.size()), q + 1, rname, lab, false};
  }
  // Missing fields follow the given ones, each holding nil, in declaration order. The count is
  // therefore always r.fn.size().
  for (const std::string& f : r.fn)
    if (find(given, f) < 0) code += op("pulse_str", f, 0) + nil_code();
  return {code + op("grow_organ", r.name, (double)r.fn.size()), q + 1, r.name, lab, false};
}

// spawn f(args) [limit n]: the task's number.
X p_spawn(const C& c, const St& s, int p, double lab, int d) {
  if (s.sys) err(c, p, "spawn works only in interpreted cells");
  // The token after spawn must be a name, and q is then at its "(".
  int q = need_name(c, p + 1);
  std::string name = c.t[(size_t)p + 1].text;
  int ci = find_cell(c, name);
  if (ci < 0) err(c, p + 1, "there is no cell named " + name);
  Args a = p_args(c, s, q, lab, d);
  check_call(c, p + 1, c.cells[(size_t)ci], a.types, 0);
  // With no limit clause, the limit's slot holds a pulse with number 0.
  std::string limit = op("pulse", "", 0);
  q = a.pos;
  lab = a.lab;
  // limit is not a keyword, so it lexes as a name and is matched by its text.
  if (c.t[(size_t)q].kind == T_NAME && c.t[(size_t)q].text == "limit") {
    X x = p_expr(c, s, q + 1, lab, d);
    limit = x.code;
    q = x.pos;
    lab = x.lab;
  }
  // The pushed order is cell name, limit, then the arguments. The builtin count adds 2 for the
  // first two: spawn f(a, b) gives 4.
  return {op("pulse_str", name, 0) + limit + a.code +
              op("builtin", "task_spawn", (double)a.types.size() + 2),
          q, "float", lab, true};
}


X p_primary(const C& c, const St& s, int p, double lab, int d) {
  const S0Tok& k = c.t[(size_t)p];
  // Inside sys cells, literals are typed int; elsewhere numbers are float and truth values bool.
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
    // Parentheses clear the call flag, so "(f(x))" no longer counts as a call.
    x.call = false;
    return x;
  }
  if (is(c, p, "[")) {
    if (s.sys) err(c, p, "sys cells compute on u64 and i64 only");
    int q = p + 1;
    std::string code;
    double n = 0;
    // A trailing "," is allowed, as in "[1, 2,]". n counts the elements for grow_list.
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
  // A name followed by "(" is always a call, tried before variables, so a variable cannot be
  // called.
  if (is(c, p + 1, "(")) return p_call(c, s, p, lab, d);
  int vi = find(s.vn, k.text);
  if (vi >= 0) return {op("sense", k.text, 0), p + 1, s.vt[(size_t)vi], lab, false};
  // A record name becomes a literal only before "{"; alone it falls through to "unknown name".
  if (find_rec(c, k.text) >= 0 && is(c, p + 1, "{")) {
    if (s.sys) err(c, p, "sys cells compute on u64 and i64 only");
    return p_record(c, s, p, lab, d);
  }
  // A name that is an import, followed by ".", is either a record literal "mod.Rec { ... }" or a
  // call "mod.cell(args)". The call dispatches on the qualified name and is typed any.
  if (find(c.imports, k.text) >= 0 && is(c, p + 1, ".")) {
    if (s.sys) err(c, p, "a sys cell calls only sys cells");
    int q = need_name(c, p + 2);
    if (is(c, q, "{")) return p_record(c, s, p, lab, d);
    if (!is(c, q, "(")) err(c, q, "expected '(' after " + k.text + "." + c.t[(size_t)q - 1].text);
    Args a = p_args(c, s, q, lab, d);
    return {a.code + op("dispatch", k.text + "." + c.t[(size_t)q - 1].text, (double)a.types.size()),
            a.pos, "any", a.lab, true};
  }
  err(c, p, "unknown name " + k.text);
}

X p_postfix(const C& c, const St& s, int p, double lab, int d) {
  // Indexing, field reads and method calls chain left to right, each starting from the previous
  // result: "a.b[0].m()".
  X x = p_primary(c, s, p, lab, d);
  for (;;) {
    int q = x.pos;
    if (is(c, q, "[")) {
      if (s.sys) err(c, q, "sys cells compute on u64 and i64 only");
      // Only a list or an any value can be indexed, and the element read by probe is typed any.
      if (x.type != "any" && x.type != "list") err(c, q, no_index(x.type));
      X i = p_expr(c, s, q + 1, x.lab, d);
      x = {x.code + i.code + op0("probe"), expect(c, i.pos, "]"), "any", i.lab, false};
    } else if (is(c, q, ".")) {
      if (s.sys) err(c, q, "sys cells compute on u64 and i64 only");
      // r is the position after the field or method name.
      int r = need_name(c, q + 1);
      std::string f = c.t[(size_t)q + 1].text;
      if (is(c, r, "(")) {
        // A method: the record's own cell when its type is known, else the one cell of that name.
        int ci = -1;
        if (imported(x.type)) {
          // -2 marks a method left to the linker.
          ci = -2;
        } else if (find_rec(c, x.type) >= 0) {
          ci = find_cell(c, x.type + "." + f);
          if (ci < 0) err(c, q + 1, "record " + x.type + " has no method " + f);
        } else {
          if (x.type != "any") err(c, q + 1, "a " + x.type + " has no methods");
          int found = 0;
          // Looks for cells named "<something>.f". With f = "len", "Vec.len" matches, while "Vlen"
          // and ".len" do not, since at least one character must come before the dot.
          for (size_t i = 0; i < c.cells.size(); i++) {
            const std::string& n = c.cells[i].name;
            if (n.size() > f.size() + 1 && n.compare(n.size() - f.size(), f.size(), f) == 0 &&
                n[n.size() - f.size() - 1] == '.') {
              // Keeps the first match; a second one fails just below.
              if (found++ == 0) ci = (int)i;
            }
          }
          // In a linked compile, a method no local record has may belong to another module, so it
          // is deferred instead of failing.
          if (found == 0 && c.linked) ci = -2;
          else if (found == 0) err(c, q + 1, "no record has a method " + f);
          if (found > 1)
            err(c, q + 1, "several records have a method " + f + "; the compiler cannot tell which");
        }
        // The arguments' code follows the receiver's code, so the receiver is pushed first.
        Args a = p_args(c, s, r, x.lab, d);
        if (ci == -2) {
          // A method of an imported record: module.Record.method, or with the type unknown
          // ".method", which the linker turns into the one record method of that name.
          std::string target = x.type == "any" ? "." + f : x.type + "." + f;
          // The count adds 1 for the receiver.
          x = {x.code + a.code + op("dispatch", target, (double)a.types.size() + 1), a.pos, "any",
               a.lab, true};
          continue;
        }
        const Cell& cl = c.cells[(size_t)ci];
        // first = 1 skips the receiver's parameter in the checks.
        check_call(c, q + 1, cl, a.types, 1);
        x = {x.code + a.code + op("dispatch", cl.name, (double)a.types.size() + 1), a.pos, cl.ret,
             a.lab, true};
      } else {
        // field_type decides whether the field exists and what its type is. r already points past
        // the field name.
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
  // A "-" directly before a number literal folds into one negative constant. For example "-3"
  // becomes number(..., true) and no operation.
  if (is(c, p, "-") && c.t[(size_t)p + 1].kind == T_NUM)  // a negative literal
    return {number(c, s, p + 1, true), p + 2, s.sys ? "int" : "float", lab, false};
  if (is(c, p, "-") || is(c, p, "~")) {
    X x = p_unary(c, s, p + 1, lab, d + 1);
    if (!s.sys && !is_num_type(x.type) && x.type != "any")
      err(c, p, c.t[(size_t)p].text + " works on numbers, not " + kinds(x.type));
    // Outside sys cells, the result of - or ~ is always float; sys cells keep the operand's type.
    std::string t = s.sys ? x.type : "float";
    // Both forms push -1: negation scales the operand by it, and ~ computes bxor of the operand
    // and -1.
    std::string code = x.code + konst(s, -1);
    if (is(c, p, "-")) code += op("scale", s.sys ? resolve(s, t) : "", 0);
    else code += op("builtin", "bxor", 2);
    return {code, x.pos, t, x.lab, false};
  }
  return p_postfix(c, s, p, lab, d);
}

// level is the precedence: a higher level binds tighter.
struct BinOp {
  const char* tok;
  int level;
  const char* tag;   // operation tag, or "builtin"
  const char* name;  // builtin name
};
// Levels run from 5 to 10, and each token appears once.
const BinOp kBinOps[] = {
    {"|", 5, "builtin", "bor"},   {"^", 6, "builtin", "bxor"},   {"&", 7, "builtin", "band"},
    {"<<", 8, "builtin", "shl"},  {">>", 8, "builtin", "shr"},   {"+", 9, "combine", ""},
    {"-", 9, "subtract", ""},     {"*", 10, "scale", ""},        {"/", 10, "divide", ""},
    {"%", 10, "builtin", "mod"},
};

// Parses an operand at level + 1, then folds this level's operators left to right; past level 10
// it drops to unary. For a - b - c, x = a, then x becomes (a - b), then ((a - b) - c). Each step
// emits the left code, then the right code, then the operation.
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
    // In sys cells, sys_join picks the common type, and non-builtin operations carry its resolved
    // text.
    if (s.sys) {
      t = sys_join(c, q, x.type, y.type);
      if (std::string(bo->tag) == "builtin") code += op("builtin", bo->name, 2);
      else code += op(bo->tag, resolve(s, t), 0);
    } else {
      std::string tk = bo->tok;
      if (tk == "+") {
        // + is typed string if either side is a string, float if both are numbers, and any
        // otherwise. After that, "a" + 1 still fails, because a text and a number are never joined
        // by +.
        if (x.type == "string" || y.type == "string") t = "string";
        else if (is_num_type(x.type) && is_num_type(y.type)) t = "float";
        else t = "any";
        for (const std::string& u : {x.type, y.type})
          if (u != "any" && u != "string" && !is_num_type(u))
            err(c, q, "+ joins texts or adds numbers, not " + kinds(u));
        if (t == "string" && (is_num_type(x.type) || is_num_type(y.type)))
          err(c, q, "+ joins two texts; use concat to join a text and a number");
      } else {
        // Every other operator yields float, and each side must be a number or any.
        t = "float";
        for (const std::string& u : {x.type, y.type})
          if (u != "any" && !is_num_type(u)) err(c, q, tk + " needs numbers, not " + kinds(u));
      }
      if (std::string(bo->tag) == "builtin") code += op("builtin", bo->name, 2);
      else code += op0(bo->tag);
    }
    x = {code, y.pos, t, y.lab, false};
  }
}

X p_cmp(const C& c, const St& s, int p, double lab, int d) {
  // tags parallel toks by index. "<" is tested before "<=", but the lexer makes "<=" one token, so
  // is() never mistakes it for "<".
  static const char* const toks[] = {"==", "!=", "<", "<=", ">", ">="};
  static const char* const tags[] = {"threshold_eq", "threshold_ne", "threshold_lt",
                                     "threshold_le", "threshold_gt", "threshold_ge"};
  // Operands start at level 5, so all arithmetic and bitwise operators bind tighter than a
  // comparison.
  X x = p_bin(c, s, p, lab, 5, d);
  for (int i = 0; i < 6; i++) {
    if (!is(c, x.pos, toks[i])) continue;
    int q = x.pos;
    X y = p_bin(c, s, q + 1, x.lab, 5, d);
    std::string text;
    // In sys cells, the operation carries the joined type. Elsewhere == and != take any types,
    // while the orderings (i >= 2) need numbers, and the text stays empty.
    if (s.sys) text = resolve(s, sys_join(c, q, x.type, y.type));
    else if (i >= 2)
      for (const std::string& u : {x.type, y.type})
        if (u != "any" && !is_num_type(u)) err(c, q, std::string(toks[i]) + " compares numbers, not " + kinds(u));
    // A second comparison right after the first, as in a < b < c, is refused.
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
  // Takes two fresh labels from the operand's next free one and answers lab + 2. If x leaves lab
  // at 7, the labels are 7 and 8 and the next free one is 9. Reaching junction t yields 1; running
  // on past the gate yields 0 and routes to e.
  double t = x.lab, e = x.lab + 1;
  std::string code = x.code + op("gate", "", t) + konst(s, 0) + op("route", "", e) +
                     op("junction", "", t) + konst(s, 1) + op("junction", "", e);
  return {code, x.pos, s.sys ? "int" : "bool", x.lab + 2, false};
}

X p_and(const C& c, const St& s, int p, double lab, int d) {
  X x = p_not(c, s, p, lab, d);
  while (is(c, x.pos, "and")) {
    X y = p_not(c, s, x.pos + 1, x.lab, d);
    // Short-circuits: if x or y leaves to f, the result is 0 and y's code is skipped when x
    // already left. Falling through both gates yields 1. The two labels come after y's, so y's own
    // labels stay distinct.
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
    // Uses three labels after y's. Falling through x's gate yields 1 at once. Otherwise control
    // reaches t and evaluates y. Falling through y's gate also yields 1, and leaving to f yields
    // 0.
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
  // Depth grows by one for each nested expression (parentheses, arguments, indexes) and for each
  // unary or not; past kMaxDepth it fails.
  if (d > kMaxDepth) err(c, p, "this is nested too deeply");
  return p_or(c, s, p, lab, d + 1);
}

}  // namespace s0
