// Stage 0's compiler: one pass over the items collects cells, records, layouts and tests; a second
// pass compiles each body straight to text, exactly as toolchain/lib/compiler.vextral does.
#include "compile.h"

namespace s0 {
namespace {

// Skips a balanced { ... } and answers the position after it.
int skip_block(const C& c, int p) {
  // The search starts just inside the opening brace with depth 1, and nesting is counted on
  // punctuation tokens only, so braces inside strings never count. The for step moves q past the
  // closing brace that brings depth to 0, so the answer is the position after it. Running into the
  // end of the file is reported at the opening brace.
  int q = expect(c, p, "{"), depth = 1;
  for (; depth > 0; q++) {
    if (c.t[(size_t)q].kind == T_EOF) err(c, p, "this block has no closing }");
    if (is(c, q, "{")) depth++;
    if (is(c, q, "}")) depth--;
  }
  return q;
}

// A type's name, NAME or module.NAME, into t: the position after it.
int p_type(const C& c, int p, std::string& t) {
  // The first name alone is the type unless a dot follows. For tokens geo . Point, q moves twice
  // and t becomes "geo.Point".
  int q = need_name(c, p);
  t = c.t[(size_t)p].text;
  if (!is(c, q, ".")) return q;
  q = need_name(c, q + 1);
  t += "." + c.t[(size_t)q - 1].text;
  return q;
}

// name: type, ... up to the closing token.
int p_fields(const C& c, int p, const char* close, std::vector<std::string>& fn,
             std::vector<std::string>& ft) {
  // The loop accepts an empty list and a trailing comma before the close: in "a: float, }" the
  // comma is consumed and the next test sees the close.
  int q = p;
  while (!is(c, q, close)) {
    q = need_name(c, q);
    std::string f = c.t[(size_t)q - 1].text;
    // Field and parameter names must be unique within one list; later code finds them by name with
    // find, which answers only the first match.
    if (find(fn, f) >= 0) err(c, q - 1, f + " is declared twice");
    q = expect(c, q, ":");
    std::string t;
    q = p_type(c, q, t);
    fn.push_back(f);
    ft.push_back(t);
    if (!is(c, q, close)) q = expect(c, q, ",");
  }
  // The answer steps past the closing token.
  return q + 1;
}

int lay_width(const std::string& t) {
  // The answer is a width in bytes, and 0 for any other type; check_decls reads 0 as "not a layout
  // type".
  if (t == "u8" || t == "i8") return 1;
  if (t == "u16" || t == "i16") return 2;
  if (t == "u32" || t == "i32") return 4;
  if (t == "u64" || t == "i64") return 8;
  return 0;
}

// The first pass: items, their names and signatures.
void scan(C& c) {
  int p = 0;
  // The circuit line and then the imports may appear only at the head; the loop below rejects
  // either keyword anywhere later.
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
      // Records and layouts share the same field syntax, and each item keeps the position of its
      // name, which is used for later error messages.
      std::string name = c.t[(size_t)p + 1].text;
      std::vector<std::string> fn, ft;
      q = p_fields(c, expect(c, q, "{"), "}", fn, ft);
      if (rec) {
        if (find_rec(c, name) >= 0) err(c, p + 1, "record " + name + " is declared twice");
        // Its methods would be linked as NAME.method, the names of the module's own cells.
        if (find(c.imports, name) >= 0) err(c, p + 1, "record " + name + " takes the name of an imported module");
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
      // A cell named Rec.method is recorded under the dotted name; check_decls verifies that Rec
      // is a record and is the first parameter's type.
      if (is(c, q, ".")) {
        q = need_name(c, q + 1);
        cl.name += "." + c.t[(size_t)q - 1].text;
      }
      q = p_fields(c, expect(c, q, "("), ")", cl.pn, cl.pt);
      q = p_type(c, expect(c, q, "->"), cl.ret);
      // The return type alone makes a cell sys; its parameters are checked against that in
      // check_decls.
      cl.sys = cl.ret == "u64" || cl.ret == "i64";
      // Only the position of the body's opening brace is kept, and the body is skipped; the second
      // pass compiles it once all names and signatures are known.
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
      // A test keeps its body position (after the name string) and the position of the keyword for
      // messages.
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
        // A method's first parameter must be of its own record type, so the receiver is always
        // passed first.
        if (cl.pt.empty() || cl.pt[0] != rn)
          err(c, p, "the first parameter of " + cl.name + " must be of type " + rn);
      }
    }
  }
  // Cells, with the layouts' accessors where the layout stands.
  std::vector<Cell> all;
  // c.cells is rebuilt in item order, with each layout contributing 1 + 2·fields accessor cells
  // where it stands: NAME_size, then for each field NAME_field and NAME_set_field. s0_compile
  // steps its cell index by that same count, so the two must stay in step.
  for (const Item& it : c.items) {
    if (it.kind == 'c') all.push_back(c.cells[(size_t)it.idx]);
    if (it.kind != 'l') continue;
    const Lay& l = c.lays[(size_t)it.idx];
    // g is reused, so each accessor overwrites name, pn and pt. The size cell keeps the empty
    // parameter list because it is pushed first.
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
  // The duplicate check runs over accessors too, so a cell named like pt_size clashes with layout
  // pt's accessor.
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
    // Each field is aligned to its own width, and the size is padded to the widest. Example: u8,
    // u32, u16 give offsets 0, 4 and 8, an end of 10 and a size of 12.
    off = (off + w - 1) / w * w;
    offs.push_back(off);
    off += w;
    if (w > maxal) maxal = w;
  }
  int size = l.fn.empty() ? 0 : (off + maxal - 1) / maxal * maxal;
  auto num = [](double v) { return op("pulse", "int:" + s0_num_text(v), v); };
  // Every block closes as cell_code's do, with a 0 answer, output and end, after its own output.
  std::string tail = num(0) + op0("output") + "end||0\n";
  decls += op("sys", l.name + "_size", 0) + op("sysret", "u64", 0);
  code += op("block", l.name + "_size", 0) + num(size) + op0("output") + tail;
  for (size_t i = 0; i < l.fn.size(); i++) {
    int w = lay_width(l.ft[i]);
    std::string bits = s0_num_text(w * 8.0);
    // The field's address is parameter p combined with the field's fixed offset in u64.
    std::string addr = op("sense", "p", 0) + num(offs[i]) + op("combine", "u64", 0);
    std::string get = l.name + "_" + l.fn[i], set = l.name + "_set_" + l.fn[i];
    decls += op("sys", get, 1) + op("sysret", "u64", 0) + op("sysvar", "p:u64", 0);
    code += op("block", get, 0) + op("hold", "p", 0) + addr + op("builtin", "load" + bits, 1);
    // Loaded bytes are zero-extended. For i8, the byte 255 gives (255 ^ 128) − 128 = −1, and 127
    // stays 127. i64 needs no extension.
    if (l.ft[i][0] == 'i' && w < 8) {  // sign-extend: (v ^ m) - m with m the sign bit
      double m = w == 1 ? 128 : w == 2 ? 32768 : 2147483648.0;
      code += num(m) + op("builtin", "bxor", 2) + num(m) + op("subtract", "u64", 0);
    }
    code += op0("output") + tail;
    decls += op("sys", set, 2) + op("sysret", "u64", 0) + op("sysvar", "p:u64", 0) +
             op("sysvar", "v:u64", 0);
    // v is held before p, which is the same last-to-first hold order that cell_code uses for
    // parameters. The setter discards the store's result and answers v.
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
  // Parameters are held from last to first, but they are declared from first to last, so s.vn and
  // s.all list them in declaration order.
  for (size_t i = k; i-- > 0;) code += op("hold", cl.pn[i], 0);
  for (size_t i = 0; i < k; i++) s = declare(c, s, cl.pn[i], cl.pt[i], cl.at);
  R r = p_block(c, s, body, 0);
  out = r.s;
  // A body that ends without answering yields 0, which in a sys cell is written as an exact
  // integer.
  return code + r.code + konst(s, 0) + op0("output") + "end||0\n";
}

// A module's cells as the linker checks the calls and types between modules: one line
// "sig|NAME p:TYPE ... -> RESULT|K" per cell, K its parameter count, in the order of the blocks.
std::string signatures(const C& c, bool testing, bool test_main) {
  std::string out;
  for (const Cell& cl : c.cells) {
    // When testing, the module's own main is left out, and test_main adds a main answering any in
    // its place.
    if (testing && cl.name == "main") continue;
    std::string t = cl.name;
    for (size_t j = 0; j < cl.pn.size(); j++) t += " " + cl.pn[j] + ":" + cl.pt[j];
    out += op("sig", t + " -> " + cl.ret, (double)cl.pn.size());
  }
  if (test_main) out += op("sig", "main -> any", 0);
  return out;
}

}  // namespace
}  // namespace s0

using namespace s0;

S0Result s0_compile(const std::string& source, S0Mode mode, double test_index) {
  S0Result res;
  try {
    C c;
    c.t = s0_lex(source);
    scan(c);
    // Linking is decided before any body is compiled, because field_type accepts an unknown field
    // only when the program is linked.
    c.linked = mode == S0_ARTIFACT || mode == S0_TEST_ARTIFACT || !c.imports.empty();
    check_decls(c);
    bool testing = mode == S0_TEST || mode == S0_TEST_ARTIFACT;
    std::string decls, blocks, test_main;
    bool found = false;
    std::vector<std::string> names;
    // ci indexes c.cells, which now include layout accessors, so it cannot be the item's own
    // index.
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
        // Every cell is compiled, main included when testing, so its errors and variable names
        // still count even though its code is then dropped.
        std::string code = cell_code(c, cl, cl.body, "cell " + cl.name, s);
        for (const std::string& n : s.all)
          if (find(names, n) < 0) names.push_back(n);
        if ((int)names.size() > kMaxNames)
          err(c, cl.at, "the program uses more than 4096 distinct variable names");
        if (testing && cl.name == "main") continue;
        if (cl.sys) {
          decls += op("sys", cl.name, (double)cl.pn.size()) + op("sysret", cl.ret, 0);
          // A sys cell declares every variable it binds, parameters and locals alike, with its
          // type.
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
        // Every test body is compiled to check it, but only the one whose index equals test_index
        // becomes main.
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
      // A test run whose index matches no test answers only the test names, with has_out left
      // false.
      if (!found) return res;
    }
    std::string head;
    if (mode == S0_ARTIFACT || mode == S0_TEST_ARTIFACT) {
      head = op("module", "__MODULE_NAME__", 0) +
             op("imports", s0_num_text((double)c.imports.size()), 0);
      for (const std::string& m : c.imports) head += op("import", m, 0);
    }
    // Signatures appear only in artifacts, after the record and sys declarations. A selected test
    // adds the main line.
    if (mode == S0_ARTIFACT || mode == S0_TEST_ARTIFACT) decls += signatures(c, testing, found);
    res.out = head + decls + blocks + test_main;
    res.has_out = true;
  } catch (const S0Error& e) {
    // On error the result is rebuilt, so names or output gathered before the failure are never
    // returned. The message reads "line:col: text".
    res = S0Result{};
    res.status = 1;
    res.message = std::to_string(e.line) + ":" + std::to_string(e.col) + ": " + e.msg;
  }
  return res;
}
