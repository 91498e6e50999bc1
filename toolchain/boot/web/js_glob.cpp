// The global natives: the console and alert, Math, JSON, the number and string conversions, the
// timers, the Array, Object and String functions with their members, and the storage stubs,
// installed on the global object in the order scripts see them (Object.keys(window), for-in).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "js.h"

// Seed and running state of Math.random's generator; each call replaces it, so every run that
// starts from this value repeats the same sequence.
uint32_t g_js_rand = 12345;

namespace {

// The first argument as a number, or NaN when the call has none, so Math.floor() and the like
// never read past the argument list.
inline double num_arg(JCtx* c, JVal* a, int32_t n) { return n > 0 ? js_tonum(c, a[0]) : NAN; }

// ---- Console and the queue ---------------------------------------------------------------------

JVal n_log(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  // The text is built in this fixed stack buffer and handed to js_msg with its length; it is not
  // NUL-terminated, and output beyond JS_LINE_MAX bytes is dropped.
  char line[JS_LINE_MAX];
  size_t k = 0;
  // Arguments are joined with single spaces; the loop stops once the buffer is full, so a
  // separator is written only while k is still below JS_LINE_MAX.
  for (int32_t i = 0; i < n && k < JS_LINE_MAX; i++) {
    if (i) line[k++] = ' ';
    char buf[40];
    // Numbers are formatted into the stack buffer instead of going through js_tostr, so logging a
    // number takes no arena space.
    JVal s = a[i].t == JN ? jv_s(buf, size_t(js_fmtnum(a[i].u.n, buf))) : js_tostr(c, a[i]);
    // The copy is clipped to the room left, so a long last argument is cut rather than written
    // past the line.
    size_t m = s.u.s.n < JS_LINE_MAX - k ? s.u.s.n : JS_LINE_MAX - k;
    if (m) std::memcpy(line + k, s.u.s.p, m);
    k += m;
  }
  js_msg(c, line, k);
  return jv_u();
}

// Shared no-op for natives that only need to exist: console.debug, clearTimeout, clearInterval,
// removeEventListener and the storage methods, each answering undefined.
JVal n_nothing(JCtx*, JVal, JVal*, int32_t, JObj*) { return jv_u(); }

// setTimeout, setInterval and requestAnimationFrame all land here: only an object first argument
// is queued on c->later, the delay and extra arguments are ignored, and a full queue drops the
// callback.
JVal n_timer(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  if (n > 0 && a[0].t == JO && c->nlater < JS_LATER_MAX) c->later[c->nlater++] = a[0];
  // The id is the queue length after the call, unchanged when nothing was queued.
  return jv_n(c->nlater);
}

// ---- Math -----------------------------------------------------------------------------------------

double floor_of(double x) {
  // Magnitudes of 2^63 and above are already whole numbers, and NaN and the infinities pass
  // through unchanged, so only smaller finite values go through trunc.
  if (std::isnan(x) || std::fabs(x) >= 9223372036854775808.0) return x;
  double t = std::trunc(x);
  // trunc rounds toward zero, so a negative fraction lands one above its floor: -2.5 truncates to
  // -2, which is greater than -2.5, giving -3.
  return t > x ? t - 1 : t;
}

JVal n_floor(JCtx* c, JVal, JVal* a, int32_t n, JObj*) { return jv_n(floor_of(num_arg(c, a, n))); }
JVal n_ceil(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  double x = num_arg(c, a, n), f = floor_of(x);
  // A whole number is its own ceiling; otherwise it is one above the floor, so 2.1 gives floor 2
  // and then 3.
  return jv_n(f == x ? x : f + 1);
}
// Rounds half up by flooring x + 0.5: 2.5 gives 3 and -2.5 gives floor(-2) = -2.
JVal n_round(JCtx* c, JVal, JVal* a, int32_t n, JObj*) { return jv_n(floor_of(num_arg(c, a, n) + 0.5)); }
JVal n_abs(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  double x = num_arg(c, a, n);
  return jv_n(x < 0 ? -x : x);
}
JVal n_max(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  // The running maximum starts at -1e308 and each argument is converted with js_tonum in argument
  // order, so conversions run left to right.
  double m = -1e308;
  for (int32_t i = 0; i < n; i++) {
    double x = js_tonum(c, a[i]);
    if (x > m) m = x;
  }
  return jv_n(m);
}
JVal n_min(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  // Mirror of Math.max, with the running minimum starting at 1e308.
  double m = 1e308;
  for (int32_t i = 0; i < n; i++) {
    double x = js_tonum(c, a[i]);
    if (x < m) m = x;
  }
  return jv_n(m);
}
JVal n_random(JCtx*, JVal, JVal*, int32_t, JObj*) {
  // Linear congruential step in 32-bit unsigned arithmetic, wrapping modulo 2^32.
  g_js_rand = g_js_rand * 1103515245u + 12345u;
  // The top 24 bits divided by 2^24 give a value from 0 up to but not including 1; a state of
  // 0x80000000 gives 8388608 / 16777216 = 0.5.
  return jv_n(double(g_js_rand >> 8) / 16777216.0);
}
JVal n_sqrt(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  double x = num_arg(c, a, n);
  if (std::isnan(x)) return jv_n(x);
  if (x <= 0) return jv_n(0);
  double r = x > 1 ? x : 1;
  // Newton's iteration from a start at or above the root, run a fixed 40 times: for x = 9 the
  // guesses go 9, 5, 3.4, about 3.0235, then settle at 3.
  for (int i = 0; i < 40; i++) r = (r + x / r) / 2;
  return jv_n(r);
}
// Exponentiation goes through the interpreter's binary operator path, js_binop with operator 'P',
// and jv_arg supplies a value for any missing operand.
JVal n_pow(JCtx* c, JVal, JVal* a, int32_t n, JObj*) { return js_binop(c, 'P', jv_arg(a, n, 0), jv_arg(a, n, 1)); }

// ---- Conversions ----------------------------------------------------------------------------------

JVal n_parse_int(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  // A missing argument parses as the empty string, which has no digits and so yields NaN.
  JVal s = n > 0 ? js_tostr(c, a[0]) : jv_s("", 0);
  int32_t radix = n > 1 ? js_tonum_i(c, a[1]) : 10;
  // A radix that converts to 0 means base 10.
  if (radix == 0) radix = 10;
  const char* p = s.u.s.p;
  size_t i = 0, L = s.u.s.n;
  while (i < L && p[i] == ' ') i++;
  bool neg = false;
  if (i < L && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
  // The 0x prefix is skipped only when radix 16 was passed: "  -0x1F" with radix 16 skips the
  // spaces, records the minus, skips 0x and reads 1 and F for -31.
  if (radix == 16 && i + 1 < L && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X')) i += 2;
  double v = 0;
  bool any = false;
  for (; i < L; i++) {
    char ch = p[i];
    // Digits map 0-9 to 0-9 and letters of either case to 10-35; anything else is -1 and ends the
    // number.
    int d = ch >= '0' && ch <= '9' ? ch - '0'
            : ch >= 'a' && ch <= 'z' ? ch - 'a' + 10
            : ch >= 'A' && ch <= 'Z' ? ch - 'A' + 10 : -1;
    // Parsing stops at the first digit not valid for the radix, so "12px" gives 12.
    if (d < 0 || d >= radix) break;
    v = v * radix + d;
    any = true;
  }
  // No digit read, even after a sign or prefix, gives NaN.
  if (!any) return jv_n(NAN);
  return jv_n(neg ? -v : v);
}

JVal n_parse_float(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  JVal s = n > 0 ? js_tostr(c, a[0]) : jv_s("", 0);
  const char* p = s.u.s.p;
  size_t i = 0, L = s.u.s.n;
  while (i < L && p[i] == ' ') i++;
  // b marks the sign, so the span handed to js_strnum keeps it.
  size_t b = i;
  if (i < L && (p[i] == '+' || p[i] == '-')) i++;
  while (i < L && ((p[i] >= '0' && p[i] <= '9') || p[i] == '.')) i++;
  return jv_n(js_strnum(p + b, i - b));
}

// With no argument the answer is true, as for isNaN(undefined).
JVal n_is_nan(JCtx* c, JVal, JVal* a, int32_t n, JObj*) { return jv_b(n == 0 || std::isnan(js_tonum(c, a[0]))); }
JVal n_string(JCtx* c, JVal, JVal* a, int32_t n, JObj*) { return n ? js_tostr(c, a[0]) : jv_s("", 0); }
JVal n_number(JCtx* c, JVal, JVal* a, int32_t n, JObj*) { return jv_n(n ? js_tonum(c, a[0]) : 0); }
JVal n_boolean(JCtx*, JVal, JVal* a, int32_t n, JObj*) { return jv_b(n ? js_truthy(a[0]) : 0); }

// ---- Array, Object, String ------------------------------------------------------------------------

JVal n_array(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  JObj* r = js_arr(c);
  // A single number argument is a length rather than an item; any other argument list becomes the
  // items themselves.
  if (n == 1 && a[0].t == JN) {
    double d = a[0].u.n;
    // Lengths below 1 or from 2^31 up give an empty array, and fractions are cut, so Array(2.5)
    // holds two undefined items.
    int32_t k = d >= 1 && d < 2147483648.0 ? int32_t(d) : 0;
    // The length is capped at 100000 items.
    if (k > 100000) k = 100000;
    js_arr_reserve(c, r, k);
    for (int32_t i = 0; i < k; i++) js_arr_push(c, r, jv_u());
    return jv_o(r);
  }
  for (int32_t i = 0; i < n; i++) js_arr_push(c, r, a[i]);
  return jv_o(r);
}

JVal n_is_array(JCtx*, JVal, JVal* a, int32_t n, JObj*) { return jv_b(n > 0 && jv_is_arr(a[0])); }

// Array.from accepts an array (copied item by item), a string (one single-byte string per byte) or
// any other object read as array-like through its length; other values give an empty array.
JVal n_from(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  JObj* r = js_arr(c);
  JVal v = jv_arg(a, n, 0);
  if (jv_is_arr(v)) {
    for (int32_t i = 0; i < v.u.o->na; i++) js_arr_push(c, r, v.u.o->arr[i]);
  } else if (v.t == JS_) {
    for (size_t i = 0; i < v.u.s.n; i++) js_arr_push(c, r, jv_s(v.u.s.p + i, 1));
  } else if (v.t == JO) {
    // Array-like reading asks js_get for "length" and then for each index key written in decimal
    // by js_fmtnum; the count is capped at 100000 and the loop stops once c->ctl is set.
    int32_t len = js_tonum_i(c, js_get(c, v, "length", 6));
    if (len > 100000) len = 100000;
    for (int32_t i = 0; i < len && !c->ctl; i++) {
      char k[16];
      int kn = js_fmtnum(i, k);
      js_arr_push(c, r, js_get(c, v, k, size_t(kn)));
    }
  }
  // An object second argument maps each collected item in place, called with the item and its
  // index and an undefined this.
  if (n > 1 && a[1].t == JO)
    for (int32_t i = 0; i < r->na && !c->ctl; i++) {
      JVal args[2] = {r->arr[i], jv_n(i)};
      r->arr[i] = js_call(c, a[1], jv_u(), args, 2);
    }
  return jv_o(r);
}

JVal n_object(JCtx* c, JVal, JVal*, int32_t, JObj*) { return jv_o(js_obj(c, JC_OBJ, c->objproto)); }

// Object.keys: a non-object gives an empty array; an array lists its item indexes first, then
// every own property with a non-empty name in slot order.
JVal n_keys(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  JObj* r = js_arr(c);
  if (n < 1 || a[0].t != JO) return jv_o(r);
  JObj* o = a[0].u.o;
  if (o->cls == JC_ARR) {
    for (int32_t i = 0; i < o->na; i++) {
      char k[16];
      int kn = js_fmtnum(i, k);
      // The index text sits in the stack buffer k, so it is copied into the arena before it goes
      // into the result.
      js_arr_push(c, r, jv_s(js_strdup(c, k, size_t(kn)), size_t(kn)));
    }
  }
  for (int32_t i = 0; i < o->np; i++)
    if (o->pr[i].kn) js_arr_push(c, r, jv_s(o->pr[i].k, o->pr[i].kn));
  return jv_o(r);
}

// Object.assign: a non-object target comes back unchanged, non-object sources are skipped, and
// each source's named slots are set on the target with js_set in order, so later sources overwrite
// earlier ones.
JVal n_assign(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  if (n < 1) return jv_u();
  if (a[0].t != JO) return a[0];
  for (int32_t k = 1; k < n && !c->ctl; k++) {
    if (a[k].t != JO) continue;
    JObj* s = a[k].u.o;
    for (int32_t i = 0; i < s->np && !c->ctl; i++)
      if (s->pr[i].kn) js_set(c, a[0], s->pr[i].k, s->pr[i].kn, s->pr[i].v);
  }
  return a[0];
}

JVal n_create(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  // A missing or non-object prototype argument makes an object with a null prototype.
  return jv_o(js_obj(c, JC_OBJ, n > 0 && a[0].t == JO ? a[0].u.o : nullptr));
}

// Object.freeze and Object.defineProperty both hand back their first argument unchanged.
JVal n_first(JCtx*, JVal, JVal* a, int32_t n, JObj*) { return jv_arg(a, n, 0); }

JVal n_from_char_code(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  char* p = static_cast<char*>(js_alloc_raw(&c->A, size_t(n) * 3 + 1));
  // An allocation failure yields the empty string.
  if (!p) return jv_s("", 0);
  size_t k = 0;
  // Each argument is converted, clamped to 0..4294967295 and appended as UTF-8 by js_put_utf8,
  // which advances k.
  for (int32_t i = 0; i < n; i++) {
    js_put_utf8(p, k, uint32_t(js_num_i(js_tonum(c, a[i]), 0, 4294967295LL)));
  }
  p[k] = 0;
  return jv_s(p, k);
}

// ---- JSON -----------------------------------------------------------------------------------------

constexpr int JSON_WRITE_DEPTH = 20;
constexpr int JSON_READ_DEPTH = 512;  // nesting JSON.parse follows before refusing the text

// Growable output buffer for JSON.stringify, taken from the arena; once bad is set every later put
// is ignored, so the caller checks bad once at the end.
struct Buf {
  JCtx* c;
  char* p = nullptr;
  size_t n = 0, cap = 0;
  bool bad = false;
  void put(const char* s, size_t k) {
    if (bad || !k) return;
    // One byte beyond the text is kept free, so n_stringify can add the terminating NUL without
    // growing.
    if (n + k + 1 > cap) {
      // Growth doubles the needed size, at least 64 bytes and never past JS_ARENA_MAX: a first put
      // of 3 bytes asks for 8 and gets 64.
      size_t nc = (n + k + 1) * 2;
      if (nc < 64) nc = 64;
      if (nc > JS_ARENA_MAX) { bad = true; return; }
      // A bigger block is taken, the text copied, and the old block poisoned rather than reused.
      char* np = static_cast<char*>(js_alloc_raw(&c->A, nc));
      if (!np) { bad = true; return; }
      if (n) std::memcpy(np, p, n);
      if (p) js_arena_poison(p, cap);
      p = np;
      cap = nc;
    }
    std::memcpy(p + n, s, k);
    n += k;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
};

// Wraps the bytes in quotes, copying runs of plain bytes with one put each and escaping quote,
// backslash and control bytes; bytes from 0x80 up pass through unchanged.
void json_str(Buf& b, const char* s, size_t n) {
  b.put("\"", 1);
  size_t run = 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char ch = (unsigned char)s[i];
    if (ch >= 0x20 && ch != '"' && ch != '\\') continue;
    // Flushes the plain run before the escape; run then points past the escaped byte.
    b.put(s + run, i - run);
    run = i + 1;
    char esc[8];
    switch (ch) {
      case '"': b.put("\\\"", 2); break;
      case '\\': b.put("\\\\", 2); break;
      case '\n': b.put("\\n", 2); break;
      case '\r': b.put("\\r", 2); break;
      case '\t': b.put("\\t", 2); break;
      case '\b': b.put("\\b", 2); break;
      case '\f': b.put("\\f", 2); break;
      default:
        std::memcpy(esc, "\\u00", 4);
        esc[4] = "0123456789abcdef"[ch >> 4];
        esc[5] = "0123456789abcdef"[ch & 15];
        b.put(esc, 6);
    }
  }
  // The trailing plain run, empty when the string ended on an escaped byte.
  b.put(s + run, n - run);
  b.put("\"", 1);
}

// Written with an explicit work list, so depth costs no host stack; past depth 20 a value is null.
void json_write(JCtx* c, Buf& b, JVal top) {
  // A frame is one open array or object: its value, its nesting depth, the next item or slot
  // index, and whether the next member needs no comma.
  struct Fr { JVal v; int32_t depth, i; bool first; };
  // Values past depth 20 are written as null and never pushed, so at most 21 frames (depths 0 to
  // 20) are live and JSON_WRITE_DEPTH + 2 slots suffice.
  Fr* st = static_cast<Fr*>(js_alloc_raw(&c->A, sizeof(Fr) * (JSON_WRITE_DEPTH + 2)));
  if (!st) { b.bad = true; return; }
  int sp = 0;
  // Writes a value; containers are pushed and finished by the loop below.
  auto value = [&](JVal v, int32_t depth) {
    // Undefined and functions become null when met as items; object members holding them are
    // skipped before value is called.
    if (depth > JSON_WRITE_DEPTH || v.t == JU || jv_is_fn(v)) { b.put("null", 4); return; }
    if (v.t == JS_) { json_str(b, v.u.s.p, v.u.s.n); return; }
    if (v.t == JN) {
      // Text that JSON.parse reads back: numbers it cannot write as JSON are null.
      if (std::isnan(v.u.n) || std::fabs(v.u.n) > 1e300) { b.put("null", 4); return; }
      char buf[40];
      b.put(buf, size_t(js_fmtnum(v.u.n, buf)));
      return;
    }
    // Remaining non-objects, such as booleans and null, are written as their string form.
    if (v.t != JO) {
      JVal s = js_tostr(c, v);
      b.put(s.u.s.p, s.u.s.n);
      return;
    }
    // The opening bracket is written at once and the frame pushed; the loop below writes the items
    // and the closing bracket.
    b.put(jv_is_arr(v) ? "[" : "{", 1);
    st[sp++] = Fr{v, depth, 0, true};
  };
  value(top, 0);
  while (sp > 0 && !b.bad) {
    // The reference stays valid because value may push a frame above it but never moves the stack.
    Fr& f = st[sp - 1];
    JObj* o = f.v.u.o;
    if (o->cls == JC_ARR) {
      if (f.i >= o->na) { b.put("]", 1); sp--; continue; }
      if (!f.first) b.put(",", 1);
      f.first = false;
      // f.i advances before value runs, so when value pushes a child, the parent resumes at the
      // next item once the child's frame pops.
      JVal item = o->arr[f.i++];
      value(item, f.depth + 1);
      continue;
    }
    while (f.i < o->np && (!o->pr[f.i].kn || o->pr[f.i].v.t == JU || jv_is_fn(o->pr[f.i].v))) f.i++;
    if (f.i >= o->np) { b.put("}", 1); sp--; continue; }
    if (!f.first) b.put(",", 1);
    f.first = false;
    JProp& pr = o->pr[f.i++];
    int32_t d = f.depth + 1;
    // At the depth limit the member's name is written as null too.
    if (d > JSON_WRITE_DEPTH) b.put("null", 4);
    else json_str(b, pr.k, pr.kn);
    b.put(":", 1);
    value(pr.v, d);
  }
}

JVal n_stringify(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  // Undefined or a missing argument gives undefined rather than a string.
  if (n < 1 || a[0].t == JU) return jv_u();
  Buf b{c};
  json_write(c, b, a[0]);
  // A buffer that overflowed or failed to allocate yields the empty string.
  if (b.bad || !b.p) return jv_s("", 0);
  b.p[b.n] = 0;
  return jv_s(b.p, b.n);
}

// Reader state for JSON.parse: the text and its length, the read position i, and bad, set at the
// first error and checked after each step.
struct Rd {
  JCtx* c;
  const char* p;
  size_t n, i;
  bool bad;
};

// JSON white space only: space, tab, carriage return and line feed.
void ws(Rd& r) {
  while (r.i < r.n && (r.p[r.i] == ' ' || r.p[r.i] == '\t' || r.p[r.i] == '\r' || r.p[r.i] == '\n')) r.i++;
}

// A string at r.i (the opening quote); its decoded bytes in the arena.
JVal rd_str(Rd& r) {
  // The first pass finds the closing quote, stepping over the byte after each backslash so an
  // escaped quote does not end the string, and notes whether any escape occurred.
  r.i++;
  size_t b = r.i;
  bool esc = false;
  while (r.i < r.n && r.p[r.i] != '"') {
    unsigned char ch = (unsigned char)r.p[r.i];
    // Raw control bytes inside a string are refused.
    if (ch < 0x20) { r.bad = true; return jv_u(); }
    if (ch == '\\') { esc = true; r.i++; }
    r.i++;
  }
  if (r.i >= r.n) { r.bad = true; return jv_u(); }
  size_t e = r.i++;
  // Without escapes the bytes are copied as they are.
  if (!esc) return jv_s(js_strdup(r.c, r.p + b, e - b), e - b);
  char* out = static_cast<char*>(js_alloc_raw(&r.c->A, e - b + 1));
  if (!out) { r.bad = true; return jv_u(); }
  size_t k = 0;
  for (size_t i = b; i < e; i++) {
    if (r.p[i] != '\\') { out[k++] = r.p[i]; continue; }
    char ch = r.p[++i];
    switch (ch) {
      case '"': out[k++] = '"'; break;
      case '\\': out[k++] = '\\'; break;
      case '/': out[k++] = '/'; break;
      case 'b': out[k++] = '\b'; break;
      case 'f': out[k++] = '\f'; break;
      case 'n': out[k++] = '\n'; break;
      case 'r': out[k++] = '\r'; break;
      case 't': out[k++] = '\t'; break;
      case 'u': {
        // Four hex digits must fit before the closing quote.
        if (i + 4 >= e) { r.bad = true; return jv_u(); }
        uint32_t v = 0;
        for (int d = 1; d <= 4; d++) {
          int h = js_hexv((unsigned char)r.p[i + size_t(d)]);
          if (h < 0) { r.bad = true; return jv_u(); }
          v = v * 16 + uint32_t(h);
        }
        i += 4;
        js_put_utf8(out, k, v);
        break;
      }
      // Any other escape letter makes the text invalid.
      default: r.bad = true; return jv_u();
    }
  }
  out[k] = 0;
  return jv_s(out, k);
}

// Checks the JSON number grammar, then converts the whole span, sign included, with js_strnum.
JVal rd_num(Rd& r) {
  size_t b = r.i;
  auto digit = [&](size_t i) { return i < r.n && r.p[i] >= '0' && r.p[i] <= '9'; };
  if (r.i < r.n && r.p[r.i] == '-') r.i++;
  if (!digit(r.i)) { r.bad = true; return jv_u(); }
  // A leading 0 stands alone, so in "01" only the 0 is read and the 1 is left for the caller,
  // which then fails on it.
  if (r.p[r.i] == '0') r.i++;
  else while (digit(r.i)) r.i++;
  if (r.i < r.n && r.p[r.i] == '.') {
    r.i++;
    // Fraction and exponent each need at least one digit: "1." and "1e" are refused.
    if (!digit(r.i)) { r.bad = true; return jv_u(); }
    while (digit(r.i)) r.i++;
  }
  if (r.i < r.n && (r.p[r.i] == 'e' || r.p[r.i] == 'E')) {
    r.i++;
    if (r.i < r.n && (r.p[r.i] == '+' || r.p[r.i] == '-')) r.i++;
    if (!digit(r.i)) { r.bad = true; return jv_u(); }
    while (digit(r.i)) r.i++;
  }
  return jv_n(js_strnum(r.p + b, r.i - b));
}

// Matches a literal word at the read position and steps past it; r.i never exceeds r.n, so r.n -
// r.i cannot wrap.
bool word(Rd& r, const char* w) {
  size_t k = std::strlen(w);
  if (r.n - r.i < k || std::memcmp(r.p + r.i, w, k) != 0) return false;
  r.i += k;
  return true;
}

// A member's name and the ':' after it, white space allowed before each; false when either is
// missing or the name is not a string.
bool rd_key(Rd& r, JVal& key) {
  ws(r);
  if (r.i >= r.n || r.p[r.i] != '"') return false;
  key = rd_str(r);
  if (r.bad) return false;
  ws(r);
  if (r.i >= r.n || r.p[r.i] != ':') return false;
  r.i++;
  return true;
}

// One value; containers with an explicit stack (of JSON_READ_DEPTH) instead of host recursion.
JVal rd_value(Rd& r) {
  // A frame is an open container and, for objects, the name read for the value still to come.
  struct Fr { JObj* o; JVal key; };
  // Frames come from the arena, so nesting deeper than JSON_READ_DEPTH containers is refused
  // instead of using the host stack.
  Fr* st = static_cast<Fr*>(js_alloc_raw(&r.c->A, sizeof(Fr) * JSON_READ_DEPTH));
  if (!st) { r.bad = true; return jv_u(); }
  int sp = 0;
  for (;;) {
    ws(r);
    if (r.i >= r.n) { r.bad = true; return jv_u(); }
    JVal v;
    char ch = r.p[r.i];
    bool opened = false;
    // An empty container closes at once and is handled as a finished value; otherwise it stays
    // open and the loop reads its first item.
    if (ch == '[' || ch == '{') {
      if (sp >= JSON_READ_DEPTH) { r.bad = true; return jv_u(); }
      r.i++;
      JObj* o = ch == '[' ? js_arr(r.c) : js_obj(r.c, JC_OBJ, r.c->objproto);
      // Building a container can set c->ctl; that ends the parse as an error.
      if (r.c->ctl) { r.bad = true; return jv_u(); }
      st[sp++] = Fr{o, jv_u()};
      ws(r);
      if (r.i < r.n && r.p[r.i] == (ch == '[' ? ']' : '}')) {
        r.i++;
        v = jv_o(o);
        sp--;
      } else opened = true;
    } else if (ch == '"') v = rd_str(r);
    else if (ch == '-' || (ch >= '0' && ch <= '9')) v = rd_num(r);
    else if (word(r, "true")) v = jv_b(1);
    else if (word(r, "false")) v = jv_b(0);
    else if (word(r, "null")) v = jv_null();
    else { r.bad = true; return jv_u(); }
    // Errors from rd_str, rd_num or the literal words are caught here.
    if (r.bad) return jv_u();
    if (opened) {
      Fr& f = st[sp - 1];
      // A member: its name, then ':' before the value is read.
      if (f.o->cls != JC_ARR && !rd_key(r, f.key)) { r.bad = true; return jv_u(); }
      continue;
    }
    // A value is complete: store it into the containers, closing those that end here.
    for (;;) {
      if (sp == 0) return v;
      Fr& f = st[sp - 1];
      if (f.o->cls == JC_ARR) js_arr_push(r.c, f.o, v);
      else js_set_own(r.c, f.o, f.key.u.s.p, f.key.u.s.n, v);
      ws(r);
      if (r.i >= r.n) { r.bad = true; return jv_u(); }
      char e = r.p[r.i++];
      // After a comma the outer loop reads the next value; objects first need the next member's
      // name and colon.
      if (e == ',') {
        if (f.o->cls != JC_ARR && !rd_key(r, f.key)) { r.bad = true; return jv_u(); }
        break;
      }
      // Any byte other than a comma or the matching closer is an error; a closed container becomes
      // the finished value for the frame below it.
      if (e != (f.o->cls == JC_ARR ? ']' : '}')) { r.bad = true; return jv_u(); }
      v = jv_o(f.o);
      sp--;
    }
  }
}

// JSON.parse: the argument's string form must hold exactly one value with only white space around
// it.
JVal n_parse(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  JVal s = n > 0 ? js_tostr(c, a[0]) : jv_s("", 0);
  Rd r{c, s.u.s.p, s.u.s.n, 0, false};
  JVal v = rd_value(r);
  if (!r.bad) {
    ws(r);
    if (r.i == r.n) return v;
  }
  // A failed parse throws a SyntaxError unless c->ctl is already 4, in which case that state is
  // kept.
  if (c->ctl != 4) js_throw_msg(c, "SyntaxError: JSON.parse");
  return jv_u();
}

// ---- Location --------------------------------------------------------------------------------------

JVal piece(JCtx* c, const char* p, size_t b, size_t e) { return jv_s(js_strdup(c, p + b, e - b), e - b); }

}  // namespace

// The location object of a page address.
JObj* js_location(JCtx* c, const char* u, size_t n) {
  JObj* loc = js_obj(c, JC_OBJ, c->objproto);
  size_t hb = n, he = n;
  for (size_t i = 0; i + 1 < n; i++)
    if (u[i] == '/' && u[i + 1] == '/') { hb = i + 2; break; }
  he = hb;
  while (he < n && u[he] != '/' && u[he] != '?' && u[he] != '#') he++;
  size_t pe = he;
  while (pe < n && u[pe] != '?' && u[pe] != '#') pe++;
  size_t se = pe;
  while (se < n && u[se] != '#') se++;
  // The protocol runs through the first colon; with no colon it is the whole address.
  size_t colon = 0;
  while (colon < n && u[colon] != ':') colon++;
  js_set_cs(c, loc, "href", piece(c, u, 0, n));
  js_set_cs(c, loc, "hostname", piece(c, u, hb, he));
  js_set_cs(c, loc, "host", piece(c, u, hb, he));
  // An empty path is reported as "/", as for the empty address used at startup.
  js_set_cs(c, loc, "pathname", pe > he ? piece(c, u, he, pe) : jv_s("/", 1));
  js_set_cs(c, loc, "search", piece(c, u, pe, se));
  js_set_cs(c, loc, "hash", piece(c, u, se, n));
  js_set_cs(c, loc, "protocol", piece(c, u, 0, colon < n ? colon + 1 : n));
  return loc;
}

// The document's and the global object's load events queue their handler; every other event,
// and every element's listener, is ignored.
JVal js_listen(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  // Needs at least the event name and handler, and self must be the global object or c->docobj.
  if (n < 2 || self.t != JO || (self.u.o != c->global && self.u.o != c->docobj))
    return jv_u();
  JVal e = js_tostr(c, a[0]);
  auto is = [&](const char* w) { return e.u.s.n == std::strlen(w) && std::memcmp(e.u.s.p, w, e.u.s.n) == 0; };
  // A load-type event name queues the handler on the same c->later list as the timers; nothing is
  // queued once the list is full.
  if ((is("DOMContentLoaded") || is("load") || is("readystatechange")) && c->nlater < JS_LATER_MAX)
    c->later[c->nlater++] = a[1];
  return jv_u();
}

// Runs after js_lib_install has made the prototypes and c->global; the order of the calls here is
// the order scripts enumerate.
void js_glob_install(JCtx* c) {
  JObj* g = c->global;
  auto obj = [&]() { return js_obj(c, JC_OBJ, c->objproto); };
  JObj* con = obj();
  // console.log, info, warn and error share n_log, and alert uses it too.
  for (const char* m : {"log", "info", "warn", "error"}) js_def(c, con, m, n_log);
  js_def(c, con, "debug", n_nothing);
  js_set_cs(c, g, "console", jv_o(con));
  JObj* math = obj();
  static const JMethod MATH[] = {
      {"floor", n_floor}, {"ceil", n_ceil}, {"round", n_round}, {"abs", n_abs}, {"max", n_max},
      {"min", n_min}, {"random", n_random}, {"sqrt", n_sqrt}, {"pow", n_pow}, {"trunc", n_floor}};
  // js_def_all defines each name and native pair of the table on the Math object.
  js_def_all(c, math, MATH);
  js_set_cs(c, math, "PI", jv_n(3.14159265358979));
  js_set_cs(c, math, "E", jv_n(2.718281828459045));
  js_set_cs(c, g, "Math", jv_o(math));
  JObj* json = obj();
  js_def(c, json, "stringify", n_stringify);
  js_def(c, json, "parse", n_parse);
  js_set_cs(c, g, "JSON", jv_o(json));
  js_def(c, g, "parseInt", n_parse_int);
  js_def(c, g, "parseFloat", n_parse_float);
  js_def(c, g, "isNaN", n_is_nan);
  js_def(c, g, "String", n_string);
  js_def(c, g, "Number", n_number);
  js_def(c, g, "Boolean", n_boolean);
  for (const char* m : {"setTimeout", "setInterval", "requestAnimationFrame"}) js_def(c, g, m, n_timer);
  js_def(c, g, "clearTimeout", n_nothing);
  js_def(c, g, "clearInterval", n_nothing);
  js_def(c, g, "alert", n_log);
  js_def(c, g, "addEventListener", js_listen);
  js_def(c, g, "removeEventListener", n_nothing);
  // Array, Object and String are callable natives carrying their prototype objects and static
  // methods.
  JObj* array = js_native(c, n_array);
  js_set_cs(c, array, "prototype", jv_o(c->arrproto));
  js_def(c, array, "isArray", n_is_array);
  js_def(c, array, "from", n_from);
  js_set_cs(c, g, "Array", jv_o(array));
  JObj* object = js_native(c, n_object);
  js_set_cs(c, object, "prototype", jv_o(c->objproto));
  js_def(c, object, "keys", n_keys);
  js_def(c, object, "assign", n_assign);
  js_def(c, object, "create", n_create);
  js_def(c, object, "freeze", n_first);
  js_def(c, object, "defineProperty", n_first);
  js_set_cs(c, g, "Object", jv_o(object));
  JObj* string = js_native(c, n_string);
  js_set_cs(c, string, "prototype", jv_o(c->strproto));
  js_def(c, string, "fromCharCode", n_from_char_code);
  js_set_cs(c, g, "String", jv_o(string));  // keeps the place of the first String
  // window, self and globalThis all point back at the global object itself.
  js_set_cs(c, g, "window", jv_o(g));
  js_set_cs(c, g, "self", jv_o(g));
  js_set_cs(c, g, "globalThis", jv_o(g));
  js_set_cs(c, g, "NaN", jv_n(NAN));
  js_set_cs(c, g, "Infinity", jv_n(INFINITY));
  JObj* nav = obj();
  js_set_cs(c, nav, "userAgent", jv_s("VextralOS/1.0", 13));
  js_set_cs(c, nav, "language", jv_s("en-US", 5));
  js_set_cs(c, nav, "cookieEnabled", jv_b(0));
  js_set_cs(c, g, "navigator", jv_o(nav));
  // location starts from the empty address.
  js_set_cs(c, g, "location", jv_o(js_location(c, "", 0)));
  JObj* store = obj();
  // localStorage and sessionStorage are one shared object whose methods do nothing and answer
  // undefined.
  for (const char* m : {"getItem", "setItem", "removeItem"}) js_def(c, store, m, n_nothing);
  js_set_cs(c, g, "localStorage", jv_o(store));
  js_set_cs(c, g, "sessionStorage", jv_o(store));
  js_set_cs(c, g, "innerWidth", jv_n(1280));
  js_set_cs(c, g, "innerHeight", jv_n(700));
}
