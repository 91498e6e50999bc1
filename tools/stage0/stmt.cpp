// Stage 0: statements and blocks, each answering its code, the next position and the cell's
// state after it.
#include "compile.h"

namespace s0 {

std::string need_code(const C& c, St& s, const X& x, int p0, const std::string& kw) {
  // Uses two fresh labels. The gate jumps to f when the condition fails, where the message is
  // pushed and builtin fail runs; the true path routes past it to ok.
  double f = x.lab, ok = x.lab + 1;
  s.lab = x.lab + 2;
  // The message quotes the condition through token_text, so spacing and comments in the source do
  // not change the emitted bytes.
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
      // Brackets are matched by depth, so a[b[0]] = v is still an assignment. Reaching EOF inside
      // brackets answers false and leaves the error to the expression parser.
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
  // type follows the path: an index step makes it any, and a field step asks field_type, which
  // checks that the record has the field.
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
    // In an interpreted cell, an incompatible plain assignment is allowed and widens the variable
    // to any for the rest of its scope.
    if (!compatible(type, v.type)) s.vt[(size_t)vi] = "any";
    return {v.code + op("hold", root, 0), end, s};
  }
  if (!compatible(type, v.type)) err(c, q + 1, "this place holds " + type + ", not " + v.type);
  auto write = [&](size_t i) {
    return isfield[i] ? op("write_field", key[i], 0) : op0("implant");
  };
  if (n == 1) {
    std::string k1 = isfield[0] ? "" : key[0];
    // For an index, k1 is the key's code, pushed between the container and the value. A field
    // pushes nothing, because its name travels in write_field.
    return {op("sense", root, 0) + k1 + v.code + write(0) + op("hold", root, 0), end, s};
  }
  // Deeper paths: the keys go to temporaries first, then each level is read, the innermost
  // written, and the levels written back outward.
  std::string code;
  std::vector<std::string> push(n);
  // Index keys go to temporaries #k1, #k2, … (step number plus one), so each key expression is
  // evaluated once even though every deeper level reads it again. Field steps leave push[i] empty.
  for (size_t i = 0; i < n; i++) {
    if (isfield[i]) continue;
    std::string tmp = "#k" + s0_num_text((double)i + 1);
    code += key[i] + op("hold", tmp, 0);
    s = bind(c, s, tmp, "any", p);
    push[i] = op("sense", tmp, 0);
  }
  // Example for a[i].x = v: #k1 holds i; level 0 pushes a and #k1; level 1 pushes a, #k1 and
  // probe, giving a[#k1]. Then v, write_field x and implant rebuild a, and hold stores it.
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
    // Each test takes its expression's next label as its false label. An else takes the following
    // label as its end label, so labels stay unique along the chain.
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
  // Built backward: each test wraps everything after it. Test i's body routes to el[i], and its
  // false label leads into the later tests, which end at junction el[i].
  for (size_t i = conds.size(); i-- > 0;) {
    std::string head = conds[i] + op("gate", "", fl[i]) + bodies[i];
    if (el[i] < 0) code = head + op("junction", "", fl[i]);
    else
      code = head + op("route", "", el[i]) + op("junction", "", fl[i]) + code +
             op("junction", "", el[i]);
  }
  return {code, q, s};
}

// A loop's block, with the loop's break and continue labels around it.
R loop_body(const C& c, St s, int p, int d, double brk, double cont) {
  // The labels are pushed for the body and popped from the returned state, so break and continue
  // always target the innermost loop, and statements after the loop see the enclosing one again.
  s.lb.push_back(brk);
  s.lc.push_back(cont);
  R b = p_block(c, s, p, d);
  b.s.lb.pop_back();
  b.s.lc.pop_back();
  return b;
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
    // The let's type comes from resolve applied to the expression's type, and the name goes out of
    // scope when p_block drops names at its closing brace.
    s = declare(c, s, name, t, p + 1);
    return {x.code + op("hold", name, 0), end, s};
  }
  if (is(c, p, "gate")) return p_gate(c, s, p, d);
  if (is(c, p, "while")) {
    X x = p_expr(c, s, p + 1, s.lab, d);
    // continue jumps to top, so the condition is evaluated again before each turn.
    double top = x.lab, end = x.lab + 1;
    s.lab = x.lab + 2;
    R b = loop_body(c, s, x.pos, d, end, top);
    s = b.s;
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
    // The temporaries are numbered by loop depth, so a nested loop gets #l2/#i2 and never
    // overwrites the outer loop's list or index.
    std::string lv = "#l" + s0_num_text((double)s.lb.size() + 1);
    std::string iv = "#i" + s0_num_text((double)s.lb.size() + 1);
    double top = x.lab, cont = x.lab + 1, end = x.lab + 2;
    s.lab = x.lab + 3;
    s = bind(c, s, lv, "any", p);
    s = bind(c, s, iv, "any", p);
    size_t vis = s.vn.size();
    s = declare(c, s, name, "any", p + 1);
    R b = loop_body(c, s, x.pos, d, end, cont);
    s = b.s;
    // Only the loop variable is dropped here. #l and #i were bound before vis, so they stay bound
    // after the loop.
    s.vn.resize(vis);
    s.vt.resize(vis);
    // The list is held once and the index starts at 0. Each turn tests index < len, probes the
    // element into the loop variable, and runs the body. The continue label sits before the
    // increment, so continue still advances the index.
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
    // The label was allocated by the enclosing loop, so this is a plain jump; any values bound in
    // the loop stay as they are.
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
    // need and give share the same code; the keyword's text appears in the failure message.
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
    // The cell must be interpreted and take exactly two parameters, because dispatch passes it
    // fleet_id and fleet_tick.
    if (c.cells[(size_t)ci].pn.size() != 2 || c.cells[(size_t)ci].sys)
      err(c, p + 1, "a fleet cell takes two parameters, its id and the tick");
    q = expect(c, q, "cells");
    X n = p_expr(c, s, q, s.lab, d);
    q = expect(c, n.pos, "ticks");
    X t = p_expr(c, s, q, n.lab, d);
    double top = t.lab, end = t.lab + 1;
    s.lab = t.lab + 2;
    // The count and tick expressions sit after junction top, so they are evaluated again on every
    // turn. Each turn passes the name, count and ticks to fleet_step and leaves when it answers
    // false.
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
  // Only a call can have its value discarded this way; any other expression standing alone is
  // rejected.
  if (!x.call) err(c, p, "only a call can stand as a statement on its own");
  s.lab = x.lab;
  return {x.code + op0("discard"), expect(c, x.pos, ";"), s};
}

R p_block(const C& c, St s, int p, int d) {
  // d grows by one for each block and each statement inside it, so the check bounds the recursion
  // through p_stmt and p_block.
  if (d > kMaxDepth) err(c, p, "this is nested too deeply");
  int q = expect(c, p, "{");
  size_t vis = s.vn.size();
  std::string code;
  while (!is(c, q, "}")) {
    // A missing } is reported at the block's opening brace, where the block starts.
    if (c.t[(size_t)q].kind == T_EOF) err(c, p, "this block has no closing }");
    R r = p_stmt(c, s, q, d + 1);
    code += r.code;
    q = r.pos;
    s = r.s;
  }
  // Names declared in the block are dropped here, but the label counter and the other state carry
  // on, so labels stay unique across the whole cell.
  s.vn.resize(vis);
  s.vt.resize(vis);
  return {code, q + 1, s};
}

}  // namespace s0
