// The prototypes, the global object and the first natives: the console, the object and function
// prototype methods, and the array and string methods that loops over data need most.
#include "js.h"

#include <cmath>
#include <cstring>

static inline JVal arg(JVal* a, int32_t n, int32_t i) { return i < n ? a[i] : jv_u(); }
static inline bool is_arr(JVal v) { return v.t == JO && v.u.o->cls == JC_ARR; }

// Appends the string form of `v` to `acc`; numbers go through a stack buffer, not the arena.
static JVal cat_str(JCtx* c, JVal acc, JVal v) {
  char buf[40];
  JVal s = v.t == JN ? jv_s(buf, size_t(js_fmtnum(v.u.n, buf))) : js_tostr(c, v);
  return js_cat(c, acc.u.s.p, acc.u.s.n, s.u.s.p, s.u.s.n);
}

// ---- Console --------------------------------------------------------------------------------------

static JVal n_log(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  char line[JS_LINE_MAX];
  size_t k = 0;
  for (int32_t i = 0; i < n && k < JS_LINE_MAX; i++) {
    if (i) line[k++] = ' ';
    char buf[40];
    JVal s = a[i].t == JN ? jv_s(buf, size_t(js_fmtnum(a[i].u.n, buf))) : js_tostr(c, a[i]);
    size_t m = s.u.s.n < JS_LINE_MAX - k ? s.u.s.n : JS_LINE_MAX - k;
    if (m) std::memcpy(line + k, s.u.s.p, m);
    k += m;
  }
  js_msg(c, line, k);
  return jv_u();
}

static JVal n_nothing(JCtx*, JVal, JVal*, int32_t, JObj*) { return jv_u(); }

// ---- Object and function prototypes ---------------------------------------------------------------

static JVal n_has_own(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (self.t != JO || n < 1) return jv_b(0);
  JVal k = js_tostr(c, a[0]);
  uint32_t ix;
  if (self.u.o->cls == JC_ARR && js_isidx(k.u.s.p, k.u.s.n, &ix)) return jv_b(ix < uint32_t(self.u.o->na));
  JProp* s = js_own(self.u.o, k.u.s.p, k.u.s.n);
  return jv_b(s && s->kn == k.u.s.n);
}

static JVal n_to_string(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (self.t == JN && n > 0 && js_tonum_i(c, a[0]) == 16) {
    uint64_t v = uint64_t(js_num_i(self.u.n, 0, int64_t(1) << 62));
    char buf[24];
    int k = 0;
    do buf[k++] = "0123456789abcdef"[v & 15], v >>= 4; while (v);
    char out[24];
    for (int i = 0; i < k; i++) out[i] = buf[k - 1 - i];
    return jv_s(js_strdup(c, out, size_t(k)), size_t(k));
  }
  return js_tostr(c, self);
}

static JVal n_call(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  return js_call(c, self, arg(a, n, 0), n > 1 ? a + 1 : a, n > 1 ? n - 1 : 0);
}

static JVal n_apply(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal list[48];
  int32_t k = 0;
  JVal l = arg(a, n, 1);
  if (is_arr(l))
    for (; k < l.u.o->na && k < 48; k++) list[k] = l.u.o->arr[k];
  return js_call(c, self, arg(a, n, 0), list, k);
}

static JVal n_bind(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (self.t != JO) return self;
  JObj* f = js_obj(c, self.u.o->cls, self.u.o->proto);
  if (f == &g_js_sink) return jv_u();
  JObj* src = self.u.o;
  f->fn = src->fn;
  f->env = src->env;
  f->native = src->native;
  f->dom = src->dom;
  for (int32_t i = 0; i < src->np; i++)
    if (src->pr[i].kn) js_set_own(c, f, src->pr[i].k, src->pr[i].kn, src->pr[i].v);
  f->bound = arg(a, n, 0);
  f->hasbound = 1;
  return jv_o(f);
}

// ---- Array prototype ---------------------------------------------------------------------------------

static JVal n_push(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (!is_arr(self)) return jv_u();
  for (int32_t i = 0; i < n; i++) js_arr_push(c, self.u.o, a[i]);
  return jv_n(self.u.o->na);
}

static JVal n_pop(JCtx*, JVal self, JVal*, int32_t, JObj*) {
  if (!is_arr(self) || self.u.o->na == 0) return jv_u();
  return self.u.o->arr[--self.u.o->na];
}

static JVal n_shift(JCtx*, JVal self, JVal*, int32_t, JObj*) {
  if (!is_arr(self) || self.u.o->na == 0) return jv_u();
  JObj* o = self.u.o;
  JVal v = o->arr[0];
  std::memmove(o->arr, o->arr + 1, sizeof(JVal) * size_t(o->na - 1));
  o->na--;
  return v;
}

static JVal n_unshift(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (!is_arr(self)) return jv_u();
  JObj* o = self.u.o;
  int32_t old = o->na, added = 0;
  for (int32_t i = 0; i < n; i++) added += js_arr_push(c, o, jv_u());
  std::memmove(o->arr + added, o->arr, sizeof(JVal) * size_t(old));
  for (int32_t i = 0; i < added; i++) o->arr[i] = a[i];
  return jv_n(o->na);
}

// The text of an item of a join, numbers written into `buf`; false for an object, whose text
// is made by the slower path.
static bool item_text(JVal v, char* buf, JVal* out) {
  if (v.t <= JNULL) *out = jv_s("", 0);
  else if (v.t == JN) *out = jv_s(buf, size_t(js_fmtnum(v.u.n, buf)));
  else if (v.t == JS_) *out = v;
  else if (v.t == JB) *out = v.u.b ? jv_s("true", 4) : jv_s("false", 5);
  else return false;
  return true;
}

static JVal n_join(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (!is_arr(self)) return jv_s("", 0);
  JVal sep = n > 0 && a[0].t != JU ? js_tostr(c, a[0]) : jv_s(",", 1);
  JObj* o = self.u.o;
  // Items without objects: the length first, then the text in one piece.
  size_t total = o->na > 0 ? sep.u.s.n * size_t(o->na - 1) : 0;
  bool plain = true;
  char buf[40];
  JVal t;
  for (int32_t i = 0; i < o->na && plain; i++) {
    plain = item_text(o->arr[i], buf, &t);
    total += t.u.s.n;
  }
  if (plain) {
    if (total == 0) return jv_s("", 0);
    char* p = static_cast<char*>(js_alloc_raw(&c->A, total + 1));
    if (!p) {
      js_throw_msg(c, "out of memory");
      return jv_s("", 0);
    }
    size_t k = 0;
    for (int32_t i = 0; i < o->na; i++) {
      if (i) std::memcpy(p + k, sep.u.s.p, sep.u.s.n), k += sep.u.s.n;
      item_text(o->arr[i], buf, &t);
      if (t.u.s.n) std::memcpy(p + k, t.u.s.p, t.u.s.n), k += t.u.s.n;
    }
    p[k] = 0;
    return jv_s(p, k);
  }
  JVal acc = jv_s("", 0);
  for (int32_t i = 0; i < o->na && c->ctl != 4; i++) {
    if (i) acc = js_cat(c, acc.u.s.p, acc.u.s.n, sep.u.s.p, sep.u.s.n);
    if (o->arr[i].t > JNULL) acc = cat_str(c, acc, o->arr[i]);
  }
  return acc;
}

// Range of `slice` (and `substring` with `sub` set) over a length L: [*b, *e).
static void range(JCtx* c, JVal* a, int32_t n, double L, bool sub, int64_t* b, int64_t* e) {
  double x = n > 0 && a[0].t != JU ? js_tonum(c, a[0]) : 0;
  double y = n > 1 && a[1].t != JU ? js_tonum(c, a[1]) : L;
  if (std::isnan(x)) x = 0;
  if (std::isnan(y)) y = 0;
  if (!sub) {
    if (x < 0) x += L;
    if (y < 0) y += L;
  }
  x = x < 0 ? 0 : x > L ? L : x;
  y = y < 0 ? 0 : y > L ? L : y;
  if (sub && x > y) std::swap(x, y);
  *b = int64_t(x);
  *e = int64_t(y);
  if (*e < *b) *e = *b;
}

static JVal str_slice(JCtx* c, JVal self, JVal* a, int32_t n, bool sub) {
  JVal s = js_tostr(c, self);
  int64_t b, e;
  range(c, a, n, double(s.u.s.n), sub, &b, &e);
  return jv_s(s.u.s.p + b, size_t(e - b));
}

static JVal n_slice(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (!is_arr(self)) return str_slice(c, self, a, n, false);
  int64_t b, e;
  range(c, a, n, self.u.o->na, false, &b, &e);
  JObj* r = js_arr(c);
  for (int64_t i = b; i < e; i++) js_arr_push(c, r, self.u.o->arr[i]);
  return jv_o(r);
}

static JVal n_substring(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return str_slice(c, self, a, n, true); }

static int64_t str_find(JVal s, JVal t, int64_t from) {
  if (t.u.s.n == 0) return from;
  if (t.u.s.n > s.u.s.n) return -1;
  for (size_t i = size_t(from); i + t.u.s.n <= s.u.s.n; i++)
    if (s.u.s.p[i] == t.u.s.p[0] && std::memcmp(s.u.s.p + i, t.u.s.p, t.u.s.n) == 0) return int64_t(i);
  return -1;
}

static JVal n_index_of(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (is_arr(self)) {
    if (n < 1) return jv_n(-1);
    for (int32_t i = 0; i < self.u.o->na; i++)
      if (js_strict_eq(self.u.o->arr[i], a[0])) return jv_n(i);
    return jv_n(-1);
  }
  JVal s = js_tostr(c, self);
  JVal t = n > 0 ? js_tostr(c, a[0]) : jv_s("", 0);
  double st = n > 1 ? std::trunc(js_tonum(c, a[1])) : 0;
  double L = double(s.u.s.n);
  if (std::isnan(st) || st < 0) return jv_n(t.u.s.n == 0 ? L : -1);
  if (t.u.s.n == 0) return jv_n(st > L ? L : st);
  if (st >= L) return jv_n(-1);
  return jv_n(double(str_find(s, t, int64_t(st))));
}

static JVal n_includes(JCtx* c, JVal self, JVal* a, int32_t n, JObj* f) {
  JVal r = n_index_of(c, self, a, n, f);
  return jv_b(r.u.n >= 0);
}

// forEach (0), map (1), filter (2).
static JVal iterate(JCtx* c, JVal self, JVal* a, int32_t n, int mode) {
  if (!is_arr(self) || n < 1) return jv_u();
  JObj* o = self.u.o;
  JObj* out = mode ? js_arr(c) : nullptr;
  JVal that = arg(a, n, 1);
  for (int32_t i = 0; i < o->na && !c->ctl; i++) {
    JVal item = o->arr[i];
    JVal args[3] = {item, jv_n(i), self};
    JVal r = js_call(c, a[0], that, args, 3);
    if (c->ctl) break;
    if (mode == 1) js_arr_push(c, out, r);
    if (mode == 2 && js_truthy(r)) js_arr_push(c, out, item);
  }
  return mode ? jv_o(out) : jv_u();
}
static JVal n_for_each(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return iterate(c, self, a, n, 0); }
static JVal n_map(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return iterate(c, self, a, n, 1); }
static JVal n_filter(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return iterate(c, self, a, n, 2); }

// ---- String prototype -----------------------------------------------------------------------------

static JVal n_split(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal s = js_tostr(c, self);
  JObj* r = js_arr(c);
  if (n < 1 || a[0].t == JU || a[0].t == JO) {
    js_arr_push(c, r, s);
    return jv_o(r);
  }
  JVal t = js_tostr(c, a[0]);
  if (t.u.s.n == 0) {
    for (size_t i = 0; i < s.u.s.n; i++) js_arr_push(c, r, jv_s(s.u.s.p + i, 1));
    return jv_o(r);
  }
  // Count the pieces first, so the items are allocated once.
  int64_t pieces = 1;
  for (int64_t f = str_find(s, t, 0); f >= 0; f = str_find(s, t, f + int64_t(t.u.s.n))) pieces++;
  js_arr_reserve(c, r, pieces < INT32_MAX ? int32_t(pieces) : INT32_MAX);
  int64_t at = 0;
  for (;;) {
    int64_t f = str_find(s, t, at);
    if (f < 0) break;
    js_arr_push(c, r, jv_s(s.u.s.p + at, size_t(f - at)));
    at = f + int64_t(t.u.s.n);
  }
  js_arr_push(c, r, jv_s(s.u.s.p + at, s.u.s.n - size_t(at)));
  return jv_o(r);
}

static int64_t char_index(JCtx* c, JVal* a, int32_t n) {
  return n > 0 ? js_num_i(js_tonum(c, a[0]), -1000000000, 1000000000) : 0;
}

static JVal n_char_at(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal s = js_tostr(c, self);
  int64_t i = char_index(c, a, n);
  return i >= 0 && i < int64_t(s.u.s.n) ? jv_s(s.u.s.p + i, 1) : jv_s("", 0);
}

static JVal n_char_code_at(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal s = js_tostr(c, self);
  int64_t i = char_index(c, a, n);
  return i >= 0 && i < int64_t(s.u.s.n) ? jv_n((unsigned char)s.u.s.p[i]) : jv_n(NAN);
}

static JVal n_array(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  JObj* r = js_arr(c);
  if (n == 1 && a[0].t == JN) {
    double d = a[0].u.n;
    int32_t k = d > 0 && d < 2147483648.0 ? int32_t(d) : 0;
    for (int32_t i = 0; i < k && i < 100000; i++) js_arr_push(c, r, jv_u());
    return jv_o(r);
  }
  for (int32_t i = 0; i < n; i++) js_arr_push(c, r, a[i]);
  return jv_o(r);
}

static JVal n_object(JCtx* c, JVal, JVal*, int32_t, JObj*) { return jv_o(js_obj(c, JC_OBJ, c->objproto)); }

static JVal n_string(JCtx* c, JVal, JVal* a, int32_t n, JObj*) { return n ? js_tostr(c, a[0]) : jv_s("", 0); }

// ---- Installation ---------------------------------------------------------------------------------

void js_lib_install(JCtx* c) {
  c->objproto = js_obj(c, JC_OBJ, nullptr);
  c->fnproto = js_obj(c, JC_OBJ, c->objproto);
  c->arrproto = js_obj(c, JC_OBJ, c->objproto);
  c->strproto = js_obj(c, JC_OBJ, c->objproto);
  c->global = js_obj(c, JC_OBJ, c->objproto);

  js_def(c, c->objproto, "hasOwnProperty", n_has_own);
  js_def(c, c->objproto, "toString", n_to_string);
  js_def(c, c->fnproto, "call", n_call);
  js_def(c, c->fnproto, "apply", n_apply);
  js_def(c, c->fnproto, "bind", n_bind);

  js_def(c, c->arrproto, "push", n_push);
  js_def(c, c->arrproto, "pop", n_pop);
  js_def(c, c->arrproto, "shift", n_shift);
  js_def(c, c->arrproto, "unshift", n_unshift);
  js_def(c, c->arrproto, "join", n_join);
  js_def(c, c->arrproto, "slice", n_slice);
  js_def(c, c->arrproto, "indexOf", n_index_of);
  js_def(c, c->arrproto, "includes", n_includes);
  js_def(c, c->arrproto, "forEach", n_for_each);
  js_def(c, c->arrproto, "map", n_map);
  js_def(c, c->arrproto, "filter", n_filter);

  js_def(c, c->strproto, "indexOf", n_index_of);
  js_def(c, c->strproto, "includes", n_includes);
  js_def(c, c->strproto, "slice", n_slice);
  js_def(c, c->strproto, "substring", n_substring);
  js_def(c, c->strproto, "charAt", n_char_at);
  js_def(c, c->strproto, "charCodeAt", n_char_code_at);
  js_def(c, c->strproto, "split", n_split);
  js_def(c, c->strproto, "toString", n_to_string);

  JObj* con = js_obj(c, JC_OBJ, c->objproto);
  js_def(c, con, "log", n_log);
  js_def(c, con, "info", n_log);
  js_def(c, con, "warn", n_log);
  js_def(c, con, "error", n_log);
  js_def(c, con, "debug", n_nothing);
  js_set_cs(c, c->global, "console", jv_o(con));
  js_def(c, c->global, "String", n_string);
  JObj* array = js_native(c, n_array);
  js_set_cs(c, array, "prototype", jv_o(c->arrproto));
  js_set_cs(c, c->global, "Array", jv_o(array));
  JObj* object = js_native(c, n_object);
  js_set_cs(c, object, "prototype", jv_o(c->objproto));
  js_set_cs(c, c->global, "Object", jv_o(object));
  js_def(c, c->global, "alert", n_log);
  js_set_cs(c, c->global, "window", jv_o(c->global));
  js_set_cs(c, c->global, "globalThis", jv_o(c->global));
  js_set_cs(c, c->global, "NaN", jv_n(NAN));
  js_set_cs(c, c->global, "Infinity", jv_n(INFINITY));
}
