// Script values, the run arena, objects, properties, scopes and conversions.
#include "js.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define JS_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define JS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define JS_POISON(p, n) ((void)(p), (void)(n))
#define JS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

JObj g_js_sink;

static const char kEmpty[1] = {0};

// ---- Arena ----------------------------------------------------------------------------------

static inline char* blk_data(JsBlk* b) { return reinterpret_cast<char*>(b + 1); }

// Once a run holds 1 MB of blocks, blocks of the smallest size are carved from chunks of
// JS_CHUNK bytes that the system may back with huge pages: a run that makes many objects then
// faults its memory in far fewer, larger pieces, while small runs stay small. Larger blocks are
// allocated one by one.
constexpr size_t JS_CHUNK = size_t(2) << 20;

static JsBlk* blk_new(JsArena* a, size_t cap) {
  size_t max = a->limit ? a->limit : JS_ARENA_MAX;
  if (cap > max || a->total + cap > max) return nullptr;
  size_t bytes = sizeof(JsBlk) + cap;
  JsBlk* b;
  if (bytes <= JS_CHUNK / 8 && a->total >= JS_CHUNK / 2) {
    size_t take = (bytes + 15) & ~size_t(15);  // the next block stays 16-byte aligned
    if (a->chunk_left < take) {
      void* m = std::aligned_alloc(JS_CHUNK, JS_CHUNK);
      if (!m) return nullptr;
      madvise(m, JS_CHUNK, MADV_HUGEPAGE);
      *static_cast<void**>(m) = a->chunks;  // chunks are listed through their first word
      a->chunks = m;
      a->chunk_at = static_cast<char*>(m) + 16;
      a->chunk_left = JS_CHUNK - 16;
    }
    b = reinterpret_cast<JsBlk*>(a->chunk_at);
    a->chunk_at += take;
    a->chunk_left -= take;
    b->carved = 1;
  } else {
    b = static_cast<JsBlk*>(std::malloc(bytes));
    if (!b) return nullptr;
    b->carved = 0;
  }
  b->used = 0;
  b->cap = cap;
  a->total += cap;
  return b;
}

void* js_alloc(JsArena* a, size_t n) {
  void* p = js_alloc_raw(a, n);
  if (p) std::memset(p, 0, n);
  return p;
}

void js_arena_poison(void* p, size_t n) { JS_POISON(p, n); }

void* js_alloc_raw(JsArena* a, size_t n) {
  n = (n + 15) & ~size_t(15);
  JsBlk* b = a->head;
  if (!b || b->used + n > b->cap) {
    b = blk_new(a, n > JS_BLOCK_MIN ? n : JS_BLOCK_MIN);
    if (!b) return nullptr;
    b->next = a->head;
    a->head = b;
  }
  char* p = blk_data(b) + b->used;
  b->used += n;
  JS_UNPOISON(p, n);  // room given back earlier is poisoned until it is handed out again
  return p;
}

static void free_chain(JsBlk* b) {
  while (b) {
    JsBlk* nx = b->next;
    if (!b->carved) std::free(b);
    b = nx;
  }
}

void js_arena_free(JsArena* a) {
  free_chain(a->head);
  free_chain(a->shead);
  for (void* m = a->chunks; m;) {
    void* nx = *static_cast<void**>(m);
    std::free(m);
    m = nx;
  }
  size_t limit = a->limit;
  *a = JsArena{};
  a->limit = limit;
}

static JsBlk* str_blk(JsArena* a, size_t cap) {
  JsBlk* b = blk_new(a, cap);
  if (!b) return nullptr;
  b->next = a->shead;
  a->shead = b;
  return b;
}

// Room for a text of `need` bytes (NUL included) in the string blocks (see JsArena).
static char* str_room(JsArena* a, size_t need) {
  if (need >= JS_LONG_TEXT) {
    JsBlk* b = str_blk(a, need * 2);  // as much room again, to grow in place
    if (!b) b = str_blk(a, need);
    if (!b) return nullptr;
    b->used = need;
    a->longs[a->nlong++ % JS_LONG_OPEN] = b;
    return blk_data(b);
  }
  JsBlk* b = a->scur;
  if (!b || b->used + need > b->cap) {
    b = str_blk(a, JS_BLOCK_MIN);
    if (!b) return nullptr;
    a->scur = b;
  }
  char* p = blk_data(b) + b->used;
  b->used += need;
  a->stip = p + need - 1;
  return p;
}

// Extends the text that ends at `end` by `bn` bytes when it is the newest text of its string
// block and the block has the room; answers whether it did.
static bool str_extend(JsArena* a, char* end, const char* b, size_t bn) {
  JsBlk* blk = nullptr;
  if (a->stip && end == a->stip) {
    blk = a->scur;
  } else {
    for (JsBlk* l : a->longs)
      if (l && end + 1 == blk_data(l) + l->used) blk = l;
  }
  if (!blk || blk->used + bn > blk->cap) return false;
  std::memcpy(end, b, bn);
  end[bn] = 0;
  blk->used += bn;
  if (blk == a->scur) a->stip = end + bn;
  return true;
}

char* js_strdup(JCtx* c, const char* p, size_t n) {
  char* d = static_cast<char*>(js_alloc(&c->A, n + 1));
  if (!d) return const_cast<char*>(kEmpty);
  if (n) std::memcpy(d, p, n);
  return d;
}

JVal jv_cs(JCtx* c, const char* text) {
  size_t n = std::strlen(text);
  char* d = static_cast<char*>(js_alloc(&c->A, n + 1));
  if (!d) return jv_s(kEmpty, 0);
  std::memcpy(d, text, n);
  return jv_s(d, n);
}

JVal js_cat(JCtx* c, const char* a, size_t an, const char* b, size_t bn) {
  if (bn == 0 && an == 0) return jv_s(kEmpty, 0);
  JsArena* A = &c->A;
  if (an && bn && str_extend(A, const_cast<char*>(a) + an, b, bn)) return jv_s(a, an + bn);
  size_t n = an + bn;
  char* p = nullptr;
  if (n + 1 > an) p = n < JS_SHORT_TEXT ? static_cast<char*>(js_alloc(A, n + 1)) : str_room(A, n + 1);
  if (!p) {
    // A full arena is an error, never a silently shortened text.
    js_throw_msg(c, "out of memory");
    return jv_s(kEmpty, 0);
  }
  if (an) std::memcpy(p, a, an);
  if (bn) std::memcpy(p + an, b, bn);
  p[n] = 0;
  return jv_s(p, n);
}

// ---- Objects and properties -------------------------------------------------------------------

// Makes room for one more entry in an arena list: the first capacity, then doubling; the old
// storage is abandoned. False when the arena cannot hold the larger list.
template <class T>
static bool grow(JCtx* c, T*& items, int32_t n, int32_t& cap, int32_t first) {
  if (n < cap) return true;
  if (cap >= INT32_MAX / 2) return false;
  int32_t nc = cap ? cap * 2 : first;
  T* ni = static_cast<T*>(js_alloc(&c->A, sizeof(T) * size_t(nc)));
  if (!ni) return false;
  if (n) std::memcpy(static_cast<void*>(ni), items, sizeof(T) * size_t(n));
  items = ni;
  cap = nc;
  return true;
}

JObj* js_obj(JCtx* c, int32_t cls, JObj* proto) {
  JObj* o = static_cast<JObj*>(js_alloc(&c->A, sizeof(JObj)));
  if (!o) {
    g_js_sink = JObj{};
    g_js_sink.cls = cls;
    g_js_sink.proto = proto;
    js_throw_msg(c, "out of memory");
    return &g_js_sink;
  }
  o->cls = cls;
  o->proto = proto;
  if (cls == JC_FN) c->nfns++;
  return o;
}

JObj* js_arr(JCtx* c) { return js_obj(c, JC_ARR, c->arrproto); }

JObj* js_native(JCtx* c, JNative f) {
  JObj* o = js_obj(c, JC_FN, c->fnproto);
  o->native = f;
  return o;
}

void js_def(JCtx* c, JObj* o, const char* name, JNative f) { js_set_cs(c, o, name, jv_o(js_native(c, f))); }

static inline bool name_eq(const char* a, size_t an, const char* b, size_t bn) {
  return an == bn && (a == b || an == 0 || (a[0] == b[0] && std::memcmp(a, b, an) == 0));
}

// ---- Name indexes -----------------------------------------------------------------------------------

// Open addressing over a list's slots: each cell holds a slot's place plus 1 (0: empty), at least
// twice as many cells as slots, probed one cell on. Slots keep their order, so enumeration is
// untouched; a deleted slot (length 0) stays indexed and simply never matches.
struct JIndex {
  uint32_t mask;
  int32_t cell[1];
};

// Eight bytes at a time: names are short, and a lookup hashes its name every time.
static inline uint32_t name_hash(const char* k, size_t kn) {
  uint64_t h = uint64_t(kn) * 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= kn; i += 8) {
    uint64_t w;
    std::memcpy(&w, k + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (i < kn) {
    uint64_t w = 0;
    std::memcpy(&w, k + i, kn - i);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  }
  h ^= h >> 29;
  return uint32_t(h);
}

static void index_put(JIndex* ix, const JProp* p, int32_t i) {
  uint32_t h = name_hash(p[i].k, p[i].kn) & ix->mask;
  while (ix->cell[h]) h = (h + 1) & ix->mask;
  ix->cell[h] = i + 1;
}

JIndex* js_index_of(JCtx* c, const JProp* p, int32_t n) {
  if (n < JS_INDEX_MIN) return nullptr;
  uint32_t cells = 16;
  while (cells < uint32_t(n) * 4) cells *= 2;
  JIndex* ix = static_cast<JIndex*>(js_alloc(&c->A, sizeof(JIndex) + sizeof(int32_t) * (cells - 1)));
  if (!ix) return nullptr;
  ix->mask = cells - 1;
  for (int32_t i = 0; i < n; i++)
    if (p[i].kn) index_put(ix, p, i);
  return ix;
}

// After slot n - 1 was appended: the index takes it, or is made (or remade larger) for all n once
// the list holds JS_INDEX_MIN names that are not deleted (`live` of them).
static void index_note(JCtx* c, const JProp* p, int32_t n, int32_t live, JIndex*& ix) {
  if (!ix && live < JS_INDEX_MIN) return;
  if (ix && uint32_t(n) * 2 <= ix->mask + 1) index_put(ix, p, n - 1);
  else ix = js_index_of(c, p, n);
}

static JProp* index_find(const JIndex* ix, JProp* p, const char* k, size_t kn) {
  for (uint32_t h = name_hash(k, kn) & ix->mask; ix->cell[h]; h = (h + 1) & ix->mask) {
    JProp* s = &p[ix->cell[h] - 1];
    if (name_eq(s->k, s->kn, k, kn)) return s;
  }
  return nullptr;
}

JProp* js_own(JObj* o, const char* k, size_t kn) {
  if (kn && o->ix) return index_find(o->ix, o->pr, k, kn);
  if (kn == 0) {
    // The empty name: deleted slots also have length 0, so an empty name never matches one.
    for (int32_t i = 0; i < o->np; i++)
      if (o->pr[i].kn == 0 && o->pr[i].k == kEmpty) return &o->pr[i];
    return nullptr;
  }
  for (int32_t i = 0; i < o->np; i++)
    if (name_eq(o->pr[i].k, o->pr[i].kn, k, kn)) return &o->pr[i];
  return nullptr;
}

void js_set_own(JCtx* c, JObj* o, const char* k, size_t kn, JVal v) { js_set_own_k(c, o, k, kn, v, 0); }

int js_unshare(JCtx* c, JObj* o) {
  if (o->cp >= o->np) return 1;
  int32_t nc = o->np + 4;
  JProp* p = static_cast<JProp*>(js_alloc_raw(&c->A, sizeof(JProp) * size_t(nc)));
  if (!p) return 0;
  std::memcpy(p, o->pr, sizeof(JProp) * size_t(o->np));
  o->pr = p;
  o->cp = nc;
  o->ix = js_index_of(c, p, o->np);
  return 1;
}

void js_set_own_k(JCtx* c, JObj* o, const char* k, size_t kn, JVal v, int stable) {
  if (!js_unshare(c, o)) return;
  JProp* s = js_own(o, k, kn);
  if (s) {
    s->v = v;
    return;
  }
  if (!grow(c, o->pr, o->np, o->cp, 4)) return;
  const char* name = kn ? k : kEmpty;
  if (kn && !stable) {
    char* d = static_cast<char*>(js_alloc(&c->A, kn + 1));
    if (!d) return;
    std::memcpy(d, k, kn);
    name = d;
  }
  JProp* slot = &o->pr[o->np++];
  slot->k = name;
  slot->kn = kn;
  slot->v = v;
  if (kn) index_note(c, o->pr, o->np, o->np - o->ndead, o->ix);
}

// Moves the slots that are not deleted (a deleted slot's name is none) to the front in their
// order. The index is rebuilt in its own cells while they are not far too many for what is left
// (so deleting and adding around one size allocates nothing); otherwise it is made anew, or
// dropped below JS_INDEX_MIN names.
static void sweep(JCtx* c, JObj* o) {
  int32_t n = 0;
  for (int32_t i = 0; i < o->np; i++)
    if (o->pr[i].k) o->pr[n++] = o->pr[i];
  o->np = n;
  o->ndead = 0;
  JIndex* ix = o->ix;
  if (!ix) return;
  uint32_t cells = ix->mask + 1;
  if (cells > uint32_t(n > JS_INDEX_MIN ? n : JS_INDEX_MIN) * 16) {
    o->ix = js_index_of(c, o->pr, n);
    return;
  }
  std::memset(ix->cell, 0, sizeof(int32_t) * cells);
  for (int32_t i = 0; i < n; i++)
    if (o->pr[i].kn) index_put(ix, o->pr, i);
}

void js_delete_own(JCtx* c, JObj* o, const char* k, size_t kn) {
  if (!js_unshare(c, o)) return;
  JProp* s = js_own(o, k, kn);
  if (!s) return;
  s->k = nullptr;
  s->kn = 0;
  s->v = jv_u();
  if (++o->ndead * 2 >= o->np) sweep(c, o);
}

void js_set_cs(JCtx* c, JObj* o, const char* name, JVal v) { js_set_own(c, o, name, std::strlen(name), v); }

int js_arr_push(JCtx* c, JObj* a, JVal v) {
  if (!grow(c, a->arr, a->na, a->ca, 8)) return 0;
  a->arr[a->na++] = v;
  return 1;
}

void js_arr_reserve(JCtx* c, JObj* a, int32_t n) {
  if (n <= a->ca) return;
  JVal* ni = static_cast<JVal*>(js_alloc_raw(&c->A, sizeof(JVal) * size_t(n)));
  if (!ni) return;  // the pushes grow the items as usual
  if (a->na) std::memcpy(ni, a->arr, sizeof(JVal) * size_t(a->na));
  a->arr = ni;
  a->ca = n;
}

int js_arr_room(JCtx* c, JObj* a, int64_t n) {
  if (n <= a->ca) return 1;
  if (n > INT32_MAX / 2) return 0;
  int32_t nc = a->ca ? a->ca : 8;
  while (nc < n) nc *= 2;
  js_arr_reserve(c, a, nc);
  return a->ca >= n;
}

int js_isidx(const char* k, size_t kn, uint32_t* ix) {
  if (kn == 0 || kn > 9) return 0;
  if (k[0] == '0' && kn > 1) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < kn; i++) {
    if (k[i] < '0' || k[i] > '9') return 0;
    v = v * 10 + uint32_t(k[i] - '0');
  }
  *ix = v;
  return 1;
}

JVal js_proto_get(JObj* o, const char* k, size_t kn) {
  for (int i = 0; o && i < 32; i++, o = o->proto) {
    JProp* s = js_own(o, k, kn);
    if (s) return s->v;
  }
  return jv_u();
}

// ---- Scopes ----------------------------------------------------------------------------------

JEnv* js_env(JCtx* c, JEnv* up) {
  JEnv* e = static_cast<JEnv*>(js_alloc(&c->A, sizeof(JEnv)));
  if (e) e->up = up;
  return e;
}

// The variable of one scope (names in a scope are unique, and never empty). Small scopes, the
// common case, are scanned newest first without looking at the index.
static inline JProp* env_own(JEnv* e, const char* k, size_t kn) {
  int32_t n = e->n;
  if (n >= JS_INDEX_MIN && e->ix) return index_find(e->ix, e->v, k, kn);
  for (int32_t i = n - 1; i >= 0; i--)
    if (name_eq(e->v[i].k, e->v[i].kn, k, kn)) return &e->v[i];
  return nullptr;
}

JProp* js_env_find(JEnv* e, const char* k, size_t kn) {
  for (; e; e = e->up)
    if (JProp* s = env_own(e, k, kn)) return s;
  return nullptr;
}

void js_env_def(JCtx* c, JEnv* e, const char* k, size_t kn, JVal v) {
  if (JProp* s = env_own(e, k, kn)) {
    s->v = v;
    return;
  }
  if (!grow(c, e->v, e->n, e->c, 8)) return;
  JProp* s = &e->v[e->n++];
  s->k = k;
  s->kn = kn;
  s->v = v;
  if (kn) index_note(c, e->v, e->n, e->n, e->ix);
}

// ---- Conversions -------------------------------------------------------------------------------

int js_truthy(JVal v) {
  switch (v.t) {
    case JB: return v.u.b;
    case JN: return !(v.u.n == 0 || std::isnan(v.u.n));
    case JS_: return v.u.s.n != 0;
    case JO: return 1;
    default: return 0;
  }
}

static inline bool is_ws(char ch) { return ch == ' ' || ch == '\t' || ch == '\n'; }

double js_strnum(const char* p, size_t n) {
  size_t i = 0;
  while (i < n && is_ws(p[i])) i++;
  if (i == n) return 0;
  if (n - i >= 3 && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X')) {
    double v = 0;
    for (i += 2; i < n; i++) {
      int d = js_hexv((unsigned char)p[i]);
      if (d < 0) break;
      v = v * 16 + d;
    }
    return v;
  }
  bool neg = false;
  if (p[i] == '-' || p[i] == '+') neg = p[i++] == '-';
  double v = 0;
  bool digits = false;
  while (i < n && p[i] >= '0' && p[i] <= '9') v = v * 10 + (p[i++] - '0'), digits = true;
  if (i < n && p[i] == '.') {
    i++;
    double f = 0.1;
    while (i < n && p[i] >= '0' && p[i] <= '9') v += (p[i++] - '0') * f, f /= 10, digits = true;
  }
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    i++;
    bool eneg = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) eneg = p[i++] == '-';
    int64_t ex = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      if (ex < 100000) ex = ex * 10 + (p[i] - '0');
      i++;
    }
    double pw = 1;
    for (int64_t k = 0; k < ex && !std::isinf(pw); k++) pw *= 10;
    v = eneg ? v / pw : v * pw;
  }
  while (i < n && is_ws(p[i])) i++;
  if (!digits || i != n) return NAN;
  return neg ? -v : v;
}

static int put_u64(uint64_t v, char* buf) {
  char t[24];
  int k = 0;
  do t[k++] = char('0' + v % 10), v /= 10; while (v);
  for (int i = 0; i < k; i++) buf[i] = t[k - 1 - i];
  return k;
}

static int frac_digits(double f, int count, char* out) {
  for (int i = 0; i < count; i++) {
    f *= 10;
    int d = int(f);
    if (d > 9) d = 9;
    if (d < 0) d = 0;
    out[i] = char('0' + d);
    f -= d;
  }
  return count;
}

int js_fmtnum(double d, char* buf) {
  if (std::isnan(d)) return std::memcpy(buf, "NaN", 3), 3;
  if (d > 1e300) return std::memcpy(buf, "Infinity", 8), 8;
  if (d < -1e300) return std::memcpy(buf, "-Infinity", 9), 9;
  int k = 0;
  if (d < 0) buf[k++] = '-', d = -d;
  if (d >= 1e18) {
    int ex = 0;
    while (d >= 10) d /= 10, ex++;
    int ip = int(d);
    buf[k++] = char('0' + ip);
    char fr[6];
    int nf = frac_digits(d - ip, 6, fr);
    while (nf > 0 && fr[nf - 1] == '0') nf--;
    if (nf) {
      buf[k++] = '.';
      std::memcpy(buf + k, fr, size_t(nf));
      k += nf;
    }
    buf[k++] = 'e';
    buf[k++] = '+';
    k += put_u64(uint64_t(ex), buf + k);
    return k;
  }
  uint64_t ip = uint64_t(d);
  k += put_u64(ip, buf + k);
  if (double(ip) == d) return k;
  buf[k++] = '.';
  char fr[12];
  int nf = frac_digits(d - double(ip), 12, fr);
  while (nf > 1 && fr[nf - 1] == '0') nf--;
  std::memcpy(buf + k, fr, size_t(nf));
  return k + nf;
}

double js_tonum(JCtx*, JVal v) {
  for (int hop = 0; hop <= JS_CONV_DEPTH_MAX; hop++) {
    switch (v.t) {
      case JU: return NAN;
      case JNULL: return 0;
      case JB: return v.u.b;
      case JN: return v.u.n;
      case JS_: return js_strnum(v.u.s.p, v.u.s.n);
      default:
        if (v.u.o->cls != JC_ARR || v.u.o->na > 1) return NAN;
        if (v.u.o->na == 0) return 0;
        v = v.u.o->arr[0];  // a one-item array converts its item
    }
  }
  return NAN;  // an array nested in itself
}

int32_t js_tonum_i(JCtx* c, JVal v) {
  double d = js_tonum(c, v);
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0) return 2147483647;
  if (d <= -2147483648.0) return INT32_MIN;
  return int32_t(d);
}

int64_t js_num_i(double d, int64_t lo, int64_t hi) {
  if (std::isnan(d) || d > 1e300 || d < -1e300) return 0;
  if (d <= double(lo)) return lo;
  if (d >= double(hi)) return hi;
  return int64_t(d);
}

uint32_t js_toi32(double d) {
  if (std::isnan(d) || d > 1e300 || d < -1e300) return 0;
  double t = std::trunc(d);
  if (t >= -2147483648.0 && t < 4294967296.0) return t < 0 ? uint32_t(int32_t(t)) : uint32_t(t);
  double r = std::fmod(t, 4294967296.0);
  if (r < 0) r += 4294967296.0;
  return uint32_t(r);
}

static JVal tostr_d(JCtx* c, JVal v, int depth);

// Appends the string form of `v` to the text `acc`; numbers are written without an arena copy.
static JVal cat_val(JCtx* c, JVal acc, JVal v, int depth) {
  if (v.t == JN) {
    char buf[40];
    int k = js_fmtnum(v.u.n, buf);
    return js_cat(c, acc.u.s.p, acc.u.s.n, buf, size_t(k));
  }
  JVal s = tostr_d(c, v, depth);
  return js_cat(c, acc.u.s.p, acc.u.s.n, s.u.s.p, s.u.s.n);
}

static JVal tostr_d(JCtx* c, JVal v, int depth) {
  switch (v.t) {
    case JU: return jv_s("undefined", 9);
    case JNULL: return jv_s("null", 4);
    case JB: return v.u.b ? jv_s("true", 4) : jv_s("false", 5);
    case JN: {
      char buf[40];
      int k = js_fmtnum(v.u.n, buf);
      char* d = static_cast<char*>(js_alloc(&c->A, size_t(k) + 1));
      if (!d) return jv_s(kEmpty, 0);
      std::memcpy(d, buf, size_t(k));
      return jv_s(d, size_t(k));
    }
    case JS_: return v;
    default: break;
  }
  JObj* o = v.u.o;
  if (o->cls == JC_ARR) {
    if (depth >= JS_CONV_DEPTH_MAX) return jv_s(kEmpty, 0);  // an array nested in itself
    JVal acc = jv_s(kEmpty, 0);
    for (int32_t i = 0; i < o->na && c->ctl != 4; i++) {
      if (i) acc = js_cat(c, acc.u.s.p, acc.u.s.n, ",", 1);
      JVal it = o->arr[i];
      if (it.t > JNULL) acc = cat_val(c, acc, it, depth + 1);
    }
    return acc;
  }
  if (o->cls == JC_FN) return jv_s("function () { [code] }", 22);
  if (o->cls == JC_NODE && o->dom && c->dom_str) return c->dom_str(c, o);
  return jv_s("[object Object]", 15);
}

JVal js_tostr(JCtx* c, JVal v) { return tostr_d(c, v, 0); }
JVal js_key(JCtx* c, JVal v) { return tostr_d(c, v, 0); }

JVal js_typeof(JCtx*, JVal v) {
  switch (v.t) {
    case JU: return jv_s("undefined", 9);
    case JNULL: return jv_s("object", 6);
    case JB: return jv_s("boolean", 7);
    case JN: return jv_s("number", 6);
    case JS_: return jv_s("string", 6);
    default: return v.u.o->cls == JC_FN ? jv_s("function", 8) : jv_s("object", 6);
  }
}

int js_streq(JVal a, JVal b) {
  return a.u.s.n == b.u.s.n && (a.u.s.p == b.u.s.p || std::memcmp(a.u.s.p, b.u.s.p, a.u.s.n) == 0);
}

int js_strict_eq(JVal a, JVal b) {
  if (a.t != b.t) return 0;
  switch (a.t) {
    case JU:
    case JNULL: return 1;
    case JB: return a.u.b == b.u.b;
    case JN: return a.u.n == b.u.n;
    case JS_: return js_streq(a, b);
    default: return a.u.o == b.u.o;
  }
}

int js_loose_eq(JCtx* c, JVal a, JVal b) {
  for (;;) {
    if (a.t == b.t) return js_strict_eq(a, b);
    if (a.t <= JNULL || b.t <= JNULL) return a.t <= JNULL && b.t <= JNULL;
    if (a.t == JO) { a = js_tostr(c, a); continue; }
    if (b.t == JO) { b = js_tostr(c, b); continue; }
    return js_tonum(c, a) == js_tonum(c, b);
  }
}

void js_throw_msg(JCtx* c, const char* m) {
  if (c->ctl == 4) return;
  c->ctl = 4;
  c->thrown = jv_cs(c, m);
  // A full arena cannot hold the copy; its own message is constant text and needs none.
  if (c->thrown.u.s.n == 0 && std::strcmp(m, "out of memory") == 0) c->thrown = jv_s("out of memory", 13);
}
