// One run's state, its message lines, and running one script text in the shared global scope.
#include "js.h"

#include <cstdlib>
#include <cstring>

JCtx* js_ctx_new() {
  JCtx* c = static_cast<JCtx*>(std::calloc(1, sizeof(JCtx)));
  if (!c) return nullptr;
  c->genv = js_env(c, nullptr);
  if (!c->genv) {
    js_ctx_free(c);
    return nullptr;
  }
  return c;
}

void js_ctx_free(JCtx* c) {
  if (!c) return;
  js_arena_free(&c->A);
  std::free(c->log);
  std::free(c);
}

void js_msg(JCtx* c, const char* p, size_t n) {
  if (c->lines >= JS_LINES_MAX) return;
  size_t need = c->logn + n + 1;
  if (need > c->logc) {
    char* nb = static_cast<char*>(std::realloc(c->log, need * 2));
    if (!nb) return;  // the line is dropped and not counted
    c->log = nb;
    c->logc = need * 2;
  }
  if (n) std::memcpy(c->log + c->logn, p, n);
  c->log[c->logn + n] = '\n';
  c->logn = need;
  c->lines++;
}

void js_msg_error(JCtx* c, JVal m) {
  char line[JS_LINE_MAX];
  std::memcpy(line, "error: ", 7);
  size_t mn = m.u.s.n < JS_LINE_MAX - 7 ? m.u.s.n : JS_LINE_MAX - 7;
  if (mn) std::memcpy(line + 7, m.u.s.p, mn);
  js_msg(c, line, 7 + mn);
}

// Writes "error: " and the message of the exception now pending, cut to JS_LINE_MAX bytes.
static void error_line(JCtx* c) {
  JVal t = c->thrown;
  c->ctl = 0;
  c->thrown = jv_u();
  JVal m = jv_u();
  if (t.t == JO) {
    JVal mv = js_get(c, t, "message", 7);
    if (mv.t == JS_) m = mv;
  }
  if (m.t != JS_) m = js_tostr(c, t);
  c->ctl = 0;
  js_msg_error(c, m);
}

int js_exec(JCtx* c, const char* src, size_t n) {
  JNode* prog = js_parse_script(c, src, n);
  if (c->perr) {
    js_msg(c, c->err, std::strlen(c->err));
    return 0;
  }
  js_hoist(c, prog, c->genv);
  c->ctl = 0;
  c->depth = 0;
  c->edepth = 0;
  c->ndepth = 0;
  for (int32_t i = 0; i < prog->nl && !c->ctl; i++) js_eval(c, prog->l[i], c->genv);
  int ok = 1;
  if (c->ctl == 4) {
    error_line(c);
    ok = 0;
  }
  c->ctl = 0;
  c->ret = jv_u();
  return ok;
}
