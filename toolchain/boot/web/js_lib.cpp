// The prototypes and their natives: the object and function prototype methods, the 20 array
// methods and the 23 string methods (numbers and booleans read the string prototype too). The
// global natives are in js_glob.cpp.
#include "js.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// Appends the string form of `v` to `acc`; numbers go through a stack buffer, not the arena.
static JVal cat_str(JCtx* c, JVal acc, JVal v) {
  char buf[40];
  JVal s = v.t == JN ? jv_s(buf, size_t(js_fmtnum(v.u.n, buf))) : js_tostr(c, v);
  return js_cat(c, acc.u.s.p, acc.u.s.n, s.u.s.p, s.u.s.n);
}

// ---- Object and function prototypes ---------------------------------------------------------------

static JVal n_has_own(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  // A non-object receiver or a missing key answers false.
  if (self.t != JO || n < 1) return jv_b(0);
  JVal k = js_tostr(c, a[0]);
  uint32_t ix;
  // On arrays an index key is checked against the item count, since items live in arr rather than
  // in the property slots.
  if (self.u.o->cls == JC_ARR && js_isidx(k.u.s.p, k.u.s.n, &ix)) return jv_b(ix < uint32_t(self.u.o->na));
  JProp* s = js_own(self.u.o, k.u.s.p, k.u.s.n);
  // The found slot counts only when its name length equals the key's.
  return jv_b(s && s->kn == k.u.s.n);
}

static JVal n_to_string(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  // Only a number receiver with radix 16 gets the hex form; every other receiver or radix goes to
  // js_tostr.
  if (self.t == JN && n > 0 && js_tonum_i(c, a[0]) == 16) {
    // The value is clamped to 0..2^62 and its hex digits built from the lowest up, then reversed:
    // 4096 yields 0, 0, 0, 1 and becomes "1000".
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
  // The first argument is this and the rest are passed on; with fewer than two arguments the call
  // gets none.
  return js_call(c, self, jv_arg(a, n, 0), n > 1 ? a + 1 : a, n > 1 ? n - 1 : 0);
}

static JVal n_apply(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  // Arguments are copied into this fixed stack list, at most 48 of them; a non-array second
  // argument means no arguments.
  JVal list[48];
  int32_t k = 0;
  JVal l = jv_arg(a, n, 1);
  if (jv_is_arr(l))
    for (; k < l.u.o->na && k < 48; k++) list[k] = l.u.o->arr[k];
  return js_call(c, self, jv_arg(a, n, 0), list, k);
}

static JVal n_bind(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (self.t != JO) return self;
  // The bound copy has the source's class and prototype and shares its function, closure
  // environment, native and dom pointers.
  JObj* f = js_obj(c, self.u.o->cls, self.u.o->proto);
  // When js_obj gives back the shared g_js_sink, undefined is answered rather than writing into
  // it.
  if (f == &g_js_sink) return jv_u();
  JObj* src = self.u.o;
  f->fn = src->fn;
  f->env = src->env;
  f->native = src->native;
  f->dom = src->dom;
  // Own named properties are copied at bind time; later changes to the source are not seen by the
  // copy.
  for (int32_t i = 0; i < src->np; i++)
    if (src->pr[i].kn) js_set_own(c, f, src->pr[i].k, src->pr[i].kn, src->pr[i].v);
  // Only the this value is bound, and hasbound marks that bound holds it.
  f->bound = jv_arg(a, n, 0);
  f->hasbound = 1;
  return jv_o(f);
}

// ---- Array prototype ---------------------------------------------------------------------------------

static JVal n_push(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (!jv_is_arr(self)) return jv_u();
  for (int32_t i = 0; i < n; i++) js_arr_push(c, self.u.o, a[i]);
  // Answers the new length.
  return jv_n(self.u.o->na);
}

static JVal n_pop(JCtx*, JVal self, JVal*, int32_t, JObj*) {
  if (!jv_is_arr(self) || self.u.o->na == 0) return jv_u();
  // Removes the last item by shrinking na; the slot itself is left as it was.
  return self.u.o->arr[--self.u.o->na];
}

static JVal n_shift(JCtx*, JVal self, JVal*, int32_t, JObj*) {
  if (!jv_is_arr(self) || self.u.o->na == 0) return jv_u();
  JObj* o = self.u.o;
  JVal v = o->arr[0];
  // Every later item moves down one slot.
  std::memmove(o->arr, o->arr + 1, sizeof(JVal) * size_t(o->na - 1));
  o->na--;
  return v;
}

static JVal n_unshift(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (!jv_is_arr(self)) return jv_u();
  JObj* o = self.u.o;
  int32_t old = o->na, added = 0;
  // The array first grows by one undefined per argument; added counts the pushes js_arr_push
  // reports as done, so a failed growth inserts fewer arguments.
  for (int32_t i = 0; i < n; i++) added += js_arr_push(c, o, jv_u());
  // Old items slide up by added slots and the arguments fill the front in their given order:
  // [3].unshift(1, 2) gives [1, 2, 3].
  std::memmove(o->arr + added, o->arr, sizeof(JVal) * size_t(old));
  for (int32_t i = 0; i < added; i++) o->arr[i] = a[i];
  return jv_n(o->na);
}

// The text of an item of a join, numbers written into `buf`; false for an object, whose text
// is made by the slower path.
static bool item_text(JVal v, char* buf, JVal* out) {
  // Undefined and null, the types at or below JNULL, join as empty text.
  if (v.t <= JNULL) *out = jv_s("", 0);
  else if (v.t == JN) *out = jv_s(buf, size_t(js_fmtnum(v.u.n, buf)));
  else if (v.t == JS_) *out = v;
  else if (v.t == JB) *out = v.u.b ? jv_s("true", 4) : jv_s("false", 5);
  else return false;
  return true;
}

static JVal n_join(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (!jv_is_arr(self)) return jv_s("", 0);
  // A missing or undefined separator means ",".
  JVal sep = n > 0 && a[0].t != JU ? js_tostr(c, a[0]) : jv_s(",", 1);
  JObj* o = self.u.o;
  // Items without objects: the length first, then the text in one piece.
  size_t total = o->na > 0 ? sep.u.s.n * size_t(o->na - 1) : 0;
  bool plain = true;
  char buf[40];
  JVal t = jv_s("", 0);
  for (int32_t i = 0; i < o->na && plain; i++) {
    // The first object item ends the sizing pass and sends the join to the concatenating path
    // below.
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
      // Numbers are formatted again, since buf was overwritten by later items during sizing.
      item_text(o->arr[i], buf, &t);
      if (t.u.s.n) std::memcpy(p + k, t.u.s.p, t.u.s.n), k += t.u.s.n;
    }
    p[k] = 0;
    return jv_s(p, k);
  }
  JVal acc = jv_s("", 0);
  // The slow path builds the text by repeated js_cat and stops once c->ctl becomes 4.
  for (int32_t i = 0; i < o->na && c->ctl != 4; i++) {
    if (i) acc = js_cat(c, acc.u.s.p, acc.u.s.n, sep.u.s.p, sep.u.s.n);
    if (o->arr[i].t > JNULL) acc = cat_str(c, acc, o->arr[i]);
  }
  return acc;
}

// Range of `slice` (and `substring` with `sub` set) over a length L: [*b, *e).
static void range(JCtx* c, JVal* a, int32_t n, double L, bool sub, int64_t* b, int64_t* e) {
  // Missing or undefined bounds default to 0 and L; NaN bounds become 0.
  double x = n > 0 && a[0].t != JU ? js_tonum(c, a[0]) : 0;
  double y = n > 1 && a[1].t != JU ? js_tonum(c, a[1]) : L;
  if (std::isnan(x)) x = 0;
  if (std::isnan(y)) y = 0;
  // For slice, negative bounds count from the end: slice(-2) on length 5 gives [3, 5).
  if (!sub) {
    if (x < 0) x += L;
    if (y < 0) y += L;
  }
  x = x < 0 ? 0 : x > L ? L : x;
  y = y < 0 ? 0 : y > L ? L : y;
  // substring swaps reversed bounds: substring(4, 1) gives [1, 4).
  if (sub && x > y) std::swap(x, y);
  *b = int64_t(x);
  *e = int64_t(y);
  // A range whose end precedes its start is empty.
  if (*e < *b) *e = *b;
}

static JVal str_slice(JCtx* c, JVal self, JVal* a, int32_t n, bool sub) {
  JVal s = js_tostr(c, self);
  int64_t b, e;
  range(c, a, n, double(s.u.s.n), sub, &b, &e);
  // The result points into the source string's bytes without copying.
  return jv_s(s.u.s.p + b, size_t(e - b));
}

static JVal n_slice(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (!jv_is_arr(self)) return str_slice(c, self, a, n, false);
  int64_t b, e;
  range(c, a, n, self.u.o->na, false, &b, &e);
  JObj* r = js_arr(c);
  for (int64_t i = b; i < e; i++) js_arr_push(c, r, self.u.o->arr[i]);
  return jv_o(r);
}

static JVal n_substring(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return str_slice(c, self, a, n, true); }

// Byte search of t in s from index from; an empty t matches at from itself, so callers keep from
// at or below s's length.
static int64_t str_find(JVal s, JVal t, int64_t from) {
  if (t.u.s.n == 0) return from;
  if (t.u.s.n > s.u.s.n) return -1;
  // The first byte is compared before memcmp to pass over most positions quickly.
  for (size_t i = size_t(from); i + t.u.s.n <= s.u.s.n; i++)
    if (s.u.s.p[i] == t.u.s.p[0] && std::memcmp(s.u.s.p + i, t.u.s.p, t.u.s.n) == 0) return int64_t(i);
  return -1;
}

static JVal n_index_of(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  // Arrays match with strict equality; a missing search value gives -1.
  if (jv_is_arr(self)) {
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
  // An empty needle is found at the start index, capped at the length.
  if (t.u.s.n == 0) return jv_n(st > L ? L : st);
  if (st >= L) return jv_n(-1);
  return jv_n(double(str_find(s, t, int64_t(st))));
}

static JVal n_includes(JCtx* c, JVal self, JVal* a, int32_t n, JObj* f) {
  JVal r = n_index_of(c, self, a, n, f);
  // includes is indexOf's answer at or above 0.
  return jv_b(r.u.n >= 0);
}

// forEach (0), map (1), filter (2), some (3), every (4), find (5), findIndex (6).
static JVal iterate(JCtx* c, JVal self, JVal* a, int32_t n, int mode) {
  // A missing callback or non-array receiver gives undefined in every mode.
  if (!jv_is_arr(self) || n < 1) return jv_u();
  JObj* o = self.u.o;
  // Only map and filter build a result array.
  JObj* out = mode == 1 || mode == 2 ? js_arr(c) : nullptr;
  JVal that = jv_arg(a, n, 1);
  for (int32_t i = 0; i < o->na && !c->ctl; i++) {
    JVal item = o->arr[i];
    // The callback gets item, index and the array, with this from the second argument.
    JVal args[3] = {item, jv_n(i), self};
    JVal r = js_call(c, a[0], that, args, 3);
    // An exception or other control change stops the walk at once, and the result built so far is
    // returned.
    if (c->ctl) break;
    bool t = js_truthy(r);
    if (mode == 1) js_arr_push(c, out, r);
    if (mode == 2 && t) js_arr_push(c, out, item);
    if (mode == 3 && t) return jv_b(1);
    if (mode == 4 && !t) return jv_b(0);
    if (mode == 5 && t) return item;
    if (mode == 6 && t) return jv_n(i);
  }
  // After a full walk, some answers false, every true, findIndex -1, and forEach and find
  // undefined.
  switch (mode) {
    case 1: case 2: return jv_o(out);
    case 3: return jv_b(0);
    case 4: return jv_b(1);
    case 6: return jv_n(-1);
    default: return jv_u();
  }
}
static JVal n_for_each(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return iterate(c, self, a, n, 0); }
static JVal n_map(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return iterate(c, self, a, n, 1); }
static JVal n_filter(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return iterate(c, self, a, n, 2); }
static JVal n_some(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return iterate(c, self, a, n, 3); }
static JVal n_every(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return iterate(c, self, a, n, 4); }
static JVal n_find(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return iterate(c, self, a, n, 5); }
static JVal n_find_index(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return iterate(c, self, a, n, 6); }

static JVal n_reduce(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (!jv_is_arr(self) || n < 1) return jv_u();
  JObj* o = self.u.o;
  int32_t i = 0;
  JVal acc;
  // With an initial value every item is visited; without one the first item starts the accumulator
  // and the walk begins at index 1, and an empty array gives undefined.
  if (n > 1) acc = a[1];
  else {
    if (o->na == 0) return jv_u();
    acc = o->arr[0];
    i = 1;
  }
  for (; i < o->na && !c->ctl; i++) {
    JVal args[4] = {acc, o->arr[i], jv_n(i), self};
    // The callback gets accumulator, item, index and the array, with an undefined this.
    acc = js_call(c, a[0], jv_u(), args, 4);
  }
  return acc;
}

static JVal n_concat(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  // On a string receiver, concat appends each argument's string form.
  if (!jv_is_arr(self)) {
    JVal acc = js_tostr(c, self);
    for (int32_t i = 0; i < n; i++) acc = cat_str(c, acc, a[i]);
    return acc;
  }
  JObj* r = js_arr(c);
  int64_t total = self.u.o->na;
  // Array arguments add their item counts and others count one, so the result is reserved once:
  // [1].concat([2, 3], 4) reserves 4.
  for (int32_t k = 0; k < n; k++) total += jv_is_arr(a[k]) ? a[k].u.o->na : 1;
  if (total < INT32_MAX) js_arr_reserve(c, r, int32_t(total));
  for (int32_t i = 0; i < self.u.o->na; i++) js_arr_push(c, r, self.u.o->arr[i]);
  // Array arguments are flattened one level; others are added as single items.
  for (int32_t k = 0; k < n; k++) {
    if (jv_is_arr(a[k])) {
      for (int32_t i = 0; i < a[k].u.o->na; i++) js_arr_push(c, r, a[k].u.o->arr[i]);
    } else js_arr_push(c, r, a[k]);
  }
  return jv_o(r);
}

static JVal n_reverse(JCtx*, JVal self, JVal*, int32_t, JObj*) {
  if (!jv_is_arr(self)) return self;
  JObj* o = self.u.o;
  // Swaps pairs from both ends toward the middle in place and answers the same array.
  for (int32_t i = 0, j = o->na - 1; i < j; i++, j--) std::swap(o->arr[i], o->arr[j]);
  return self;
}

// Start of `splice` and `substr`: the clamped index form, negative counted from the end, held
// to 0 .. L.
static int64_t start_of(JCtx* c, JVal* a, int32_t n, int64_t L) {
  // Clamped to ±1e9 before adding L, then held to 0..L: start -2 with L = 5 gives 3, and -9 gives
  // 0.
  int64_t s = n > 0 ? js_num_i(js_tonum(c, a[0]), -1000000000, 1000000000) : 0;
  if (s < 0) s += L;
  return s < 0 ? 0 : s > L ? L : s;
}

// Count of `splice` and `substr` from the start s: the second argument's clamped index form when
// given, else the rest; at least 0, at most the rest.
static int64_t count_of(JCtx* c, JVal* a, int32_t n, int64_t s, int64_t L) {
  int64_t k = n > 1 ? js_num_i(js_tonum(c, a[1]), -1000000000, 1000000000) : L - s;
  if (k < 0) k = 0;
  return k > L - s ? L - s : k;
}

// The items move in place, as `shift` and `unshift` move theirs: only the answer is new, and
// the array grows (by doubling) only when more items come in than go out.
static JVal n_splice(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JObj* r = js_arr(c);
  if (!jv_is_arr(self)) return jv_o(r);
  JObj* o = self.u.o;
  int64_t L = o->na;
  int64_t s = start_of(c, a, n, L);
  int64_t k = count_of(c, a, n, s, L);
  int32_t ins = n > 2 ? n - 2 : 0;
  // Room for the final length is secured first, so the later writes stay inside arr.
  if (!js_arr_room(c, o, L - k + ins)) {
    js_throw_msg(c, "out of memory");
    return jv_o(r);
  }
  js_arr_reserve(c, r, int32_t(k));
  // Removed items are copied to the answer before the tail moves over them.
  for (int64_t i = s; i < s + k; i++) js_arr_push(c, r, o->arr[i]);
  int64_t tail = L - s - k;
  // Example [a, b, c, d, e].splice(1, 2, x): s = 1, k = 2, ins = 1; b and c are answered, d and e
  // move from index 3 to 2, x goes to 1, and na becomes 4 for [a, x, d, e].
  if (tail > 0 && ins != k) std::memmove(o->arr + s + ins, o->arr + s + k, sizeof(JVal) * size_t(tail));
  for (int32_t i = 0; i < ins; i++) o->arr[s + i] = a[2 + i];
  o->na = int32_t(L - k + ins);
  return jv_o(r);
}

// Stable merge sort: an item moves ahead of an earlier one only when the comparison of the two
// (earlier first) is above 0, so every consistent comparator orders the items as an insertion
// sort would, in n log n comparisons whatever the length. Without a comparator the items' string
// forms are made once, up front, and compared as bytes. The merges work on copies; an exception
// from the comparator leaves the array as the last finished pass ordered it. The copies and the
// numbers' texts are scratch of this call alone, taken from the system and given back at the
// end, so sorting one array again and again needs no more memory each time.
static JVal n_sort(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  if (!jv_is_arr(self)) return self;
  JObj* o = self.u.o;
  int32_t len = o->na;
  if (len < 2) return self;
  // Only an object argument is used as comparator; otherwise items are ordered by the bytes of
  // their string forms.
  bool cmp = n > 0 && a[0].t == JO;
  struct Item { JVal v, key; };
  constexpr size_t kNumText = 32;  // js_fmtnum writes at most this many bytes
  // Each number needs one kNumText slot for its text, and only when there is no comparator.
  size_t nums = 0;
  if (!cmp)
    for (int32_t i = 0; i < len; i++) nums += o->arr[i].t == JN;
  // Frees the block on every return path, including the out-of-memory and exception exits.
  struct Scratch {
    void* p;
    ~Scratch() { std::free(p); }
  } scratch{std::malloc(sizeof(Item) * 2 * size_t(len) + kNumText * nums)};
  if (!scratch.p) {
    js_throw_msg(c, "out of memory");
    return self;
  }
  Item* src = static_cast<Item*>(scratch.p);
  Item* dst = src + len;
  char* text = reinterpret_cast<char*>(dst + len);
  for (int32_t i = 0; i < len; i++) {
    JVal v = o->arr[i], key = jv_u();
    if (!cmp && v.t == JN) {
      key = jv_s(text, size_t(js_fmtnum(v.u.n, text)));
      text += kNumText;
    } else if (!cmp) {
      // Non-number keys come from js_tostr.
      key = js_tostr(c, v);
    }
    src[i] = Item{v, key};
  }
  // Whether y, from the later run, goes before x.
  auto after = [&](const Item& x, const Item& y) {
    if (cmp) {
      JVal args[2] = {x.v, y.v};
      JVal r = js_call(c, a[0], jv_u(), args, 2);
      // An exception makes the comparison false, so the merge keeps the earlier item and the loops
      // wind down on c->ctl.
      return !c->ctl && js_tonum(c, r) > 0;
    }
    size_t m = x.key.u.s.n < y.key.u.s.n ? x.key.u.s.n : y.key.u.s.n;
    int d = m ? std::memcmp(x.key.u.s.p, y.key.u.s.p, m) : 0;
    // Bytes are compared over the shorter length, then the shorter key goes first: "10" sorts
    // before "9", and "a" before "ab".
    return d > 0 || (d == 0 && x.key.u.s.n > y.key.u.s.n);
  };
  // Bottom-up passes merge runs of width w into runs of 2w: widths 1, 2, 4 and so on until one run
  // covers the array.
  for (int64_t w = 1; w < len && !c->ctl; w *= 2) {
    int64_t k = 0;
    for (int64_t lo = 0; lo < len && !c->ctl; lo += 2 * w) {
      // The last pair may be short or lack a right run, whose items are then copied unchanged.
      int64_t mid = lo + w < len ? lo + w : len, hi = lo + 2 * w < len ? lo + 2 * w : len;
      int64_t i = lo, j = mid;
      while (i < mid && j < hi && !c->ctl) dst[k++] = after(src[i], src[j]) ? src[j++] : src[i++];
      while (i < mid && !c->ctl) dst[k++] = src[i++];
      while (j < hi && !c->ctl) dst[k++] = src[j++];
    }
    // After a full pass the merged copy becomes src; a pass broken off by c->ctl is not swapped
    // in, so src keeps the last complete ordering.
    if (!c->ctl) std::swap(src, dst);
  }
  // The comparator may have changed the array; only the items it still has are written.
  int32_t keep = len < o->na ? len : o->na;
  for (int32_t i = 0; i < keep; i++) o->arr[i] = src[i].v;
  return self;
}

// ---- String prototype -----------------------------------------------------------------------------

static JVal n_split(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal s = js_tostr(c, self);
  JObj* r = js_arr(c);
  // Without a separator, or with an object one, the whole string is the only item.
  if (n < 1 || a[0].t == JU || a[0].t == JO) {
    js_arr_push(c, r, s);
    return jv_o(r);
  }
  JVal t = js_tostr(c, a[0]);
  // An empty separator splits into single bytes.
  if (t.u.s.n == 0) {
    for (size_t i = 0; i < s.u.s.n; i++) js_arr_push(c, r, jv_s(s.u.s.p + i, 1));
    return jv_o(r);
  }
  // Count the pieces first, so the items are allocated once.
  int64_t pieces = 1;
  // Example "a,,b" split on ",": matches at 1 and 2 make 3 pieces, "a", "" and "b".
  for (int64_t f = str_find(s, t, 0); f >= 0; f = str_find(s, t, f + int64_t(t.u.s.n))) pieces++;
  js_arr_reserve(c, r, pieces < INT32_MAX ? int32_t(pieces) : INT32_MAX);
  int64_t at = 0;
  for (;;) {
    int64_t f = str_find(s, t, at);
    if (f < 0) break;
    js_arr_push(c, r, jv_s(s.u.s.p + at, size_t(f - at)));
    at = f + int64_t(t.u.s.n);
  }
  // The text after the last match, possibly empty, is always the final piece.
  js_arr_push(c, r, jv_s(s.u.s.p + at, s.u.s.n - size_t(at)));
  return jv_o(r);
}

static int64_t char_index(JCtx* c, JVal* a, int32_t n) {
  // The index is clamped to ±1e9; a missing one means 0.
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
  // The code is the unsigned byte at that index, or NaN outside the string.
  return i >= 0 && i < int64_t(s.u.s.n) ? jv_n((unsigned char)s.u.s.p[i]) : jv_n(NAN);
}

static JVal n_last_index_of(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal s = js_tostr(c, self);
  JVal t = n > 0 ? js_tostr(c, a[0]) : jv_s("", 0);
  if (t.u.s.n == 0) return jv_n(0);
  if (t.u.s.n > s.u.s.n) return jv_n(-1);
  // Positions are tried from the last that fits down to 0, so the first match found is the last:
  // "abab" searched for "ab" tries 2 first and answers 2.
  for (size_t i = s.u.s.n - t.u.s.n + 1; i-- > 0;)
    if (std::memcmp(s.u.s.p + i, t.u.s.p, t.u.s.n) == 0) return jv_n(double(i));
  return jv_n(-1);
}

static JVal n_substr(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal s = js_tostr(c, self);
  int64_t L = int64_t(s.u.s.n);
  int64_t b = start_of(c, a, n, L);
  int64_t k = count_of(c, a, n, b, L);
  // "hello".substr(-3, 2) gets start 2 and count 2, giving "ll"; the result shares the source
  // bytes.
  return jv_s(s.u.s.p + b, size_t(k));
}

static JVal case_copy(JCtx* c, JVal self, bool upper) {
  JVal s = js_tostr(c, self);
  if (s.u.s.n == 0) return jv_s("", 0);
  char* p = js_strdup(c, s.u.s.p, s.u.s.n);
  if (!*p && s.u.s.n) return jv_s("", 0);
  // Only ASCII letters change case; other bytes, UTF-8 sequences included, are kept as they are.
  for (size_t i = 0; i < s.u.s.n; i++) {
    char ch = p[i];
    if (upper && ch >= 'a' && ch <= 'z') p[i] = char(ch - 32);
    if (!upper && ch >= 'A' && ch <= 'Z') p[i] = char(ch + 32);
  }
  return jv_s(p, s.u.s.n);
}
static JVal n_upper(JCtx* c, JVal self, JVal*, int32_t, JObj*) { return case_copy(c, self, true); }
static JVal n_lower(JCtx* c, JVal self, JVal*, int32_t, JObj*) { return case_copy(c, self, false); }

static JVal n_trim(JCtx* c, JVal self, JVal*, int32_t, JObj*) {
  JVal s = js_tostr(c, self);
  size_t b = 0, e = s.u.s.n;
  // Strips spaces, tabs, CR and LF from both ends and answers a view into the same bytes.
  auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (b < e && blank(s.u.s.p[b])) b++;
  while (e > b && blank(s.u.s.p[e - 1])) e--;
  return jv_s(s.u.s.p + b, e - b);
}

static JVal n_starts_with(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal s = js_tostr(c, self);
  JVal t = n > 0 ? js_tostr(c, a[0]) : jv_s("", 0);
  // An empty prefix always matches; a prefix longer than the string never does.
  return jv_b(t.u.s.n <= s.u.s.n && (t.u.s.n == 0 || std::memcmp(s.u.s.p, t.u.s.p, t.u.s.n) == 0));
}

static JVal n_ends_with(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal s = js_tostr(c, self);
  JVal t = n > 0 ? js_tostr(c, a[0]) : jv_s("", 0);
  return jv_b(t.u.s.n <= s.u.s.n &&
              (t.u.s.n == 0 || std::memcmp(s.u.s.p + s.u.s.n - t.u.s.n, t.u.s.p, t.u.s.n) == 0));
}

// replace (all = false) and replaceAll: the pattern searched as plain bytes.
static JVal replace_walk(JCtx* c, JVal self, JVal* a, int32_t n, bool all) {
  JVal t = js_tostr(c, self);
  if (n < 2) return t;
  JVal pat;
  // An object pattern is used through its "source" property as plain text; one without a string
  // source leaves the text unchanged.
  if (a[0].t == JO) {
    pat = js_get(c, a[0], "source", 6);
    if (pat.t != JS_) return t;
  } else pat = js_tostr(c, a[0]);
  // A function replacement is called for each match with the pattern as its only argument, and its
  // result converted to a string.
  bool fn = a[1].t == JO && a[1].u.o->cls == JC_FN;
  JVal rep = fn ? jv_u() : js_tostr(c, a[1]);
  JVal acc = jv_s("", 0);
  int64_t at = 0;
  while (!c->ctl) {
    // Example "aXbX".replaceAll("X", "-"): matches at 1 and 3 build "a-b-", then the empty rest is
    // appended.
    int64_t f = at <= int64_t(t.u.s.n) ? str_find(t, pat, at) : -1;
    if (f < 0) break;
    acc = js_cat(c, acc.u.s.p, acc.u.s.n, t.u.s.p + at, size_t(f - at));
    JVal r = rep;
    if (fn) r = js_tostr(c, js_call(c, a[1], jv_u(), &pat, 1));
    acc = js_cat(c, acc.u.s.p, acc.u.s.n, r.u.s.p, r.u.s.n);
    at = f + int64_t(pat.u.s.n);
    // replace stops after one match; an empty pattern also stops after one, inserting the
    // replacement at the start.
    if (!all || pat.u.s.n == 0) break;
  }
  // The text after the last match, or all of it when none matched, is appended.
  return js_cat(c, acc.u.s.p, acc.u.s.n, t.u.s.p + at, t.u.s.n - size_t(at));
}
static JVal n_replace(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return replace_walk(c, self, a, n, false); }
static JVal n_replace_all(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return replace_walk(c, self, a, n, true); }

// Builds `count` copies of `piece` followed by the first `extra` bytes of it in one arena text;
// the empty string when the arena cannot hold it.
static JVal repeat_text(JCtx* c, JVal piece, int64_t count, size_t extra, JVal tail) {
  // Pad "xyz" with count 1, extra 2 and tail "ab" gives "xyzxyab".
  size_t total = piece.u.s.n * size_t(count) + extra + tail.u.s.n;
  if (total == 0) return jv_s("", 0);
  // Texts longer than JS_ARENA_MAX give the empty string.
  if (total > JS_ARENA_MAX) return jv_s("", 0);
  char* p = static_cast<char*>(js_alloc_raw(&c->A, total + 1));
  if (!p) return jv_s("", 0);
  size_t k = 0;
  for (int64_t i = 0; i < count; i++) std::memcpy(p + k, piece.u.s.p, piece.u.s.n), k += piece.u.s.n;
  if (extra) std::memcpy(p + k, piece.u.s.p, extra), k += extra;
  if (tail.u.s.n) std::memcpy(p + k, tail.u.s.p, tail.u.s.n), k += tail.u.s.n;
  p[k] = 0;
  return jv_s(p, k);
}

static JVal n_repeat(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal s = js_tostr(c, self);
  int32_t k = n > 0 ? js_tonum_i(c, a[0]) : 0;
  if (k <= 0 || s.u.s.n == 0) return jv_s("", 0);
  // Counts are capped at 10000.
  if (k > 10000) k = 10000;
  return repeat_text(c, s, k, 0, jv_s("", 0));
}

static JVal n_pad_start(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JVal s = js_tostr(c, self);
  int64_t w = n > 0 ? js_num_i(js_tonum(c, a[0]), 0, 1000000000) : 0;
  JVal pad = n > 1 ? js_tostr(c, a[1]) : jv_s(" ", 1);
  // An empty pad, or a string already at the width, comes back unchanged.
  if (pad.u.s.n == 0 || int64_t(s.u.s.n) >= w) return s;
  size_t need = size_t(w) - s.u.s.n;
  // "5".padStart(3, "0") needs 2 bytes: two whole pads and no extra before "5" give "005".
  JVal r = repeat_text(c, pad, int64_t(need / pad.u.s.n), need % pad.u.s.n, s);
  return r.u.s.n ? r : s;  // out of room: the string as it came
}

static JVal n_to_fixed(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  double v = js_tonum(c, self);
  int32_t d = n > 0 ? js_tonum_i(c, a[0]) : 0;
  // Digits after the point are held to 0..10.
  d = d < 0 ? 0 : d > 10 ? 10 : d;
  if (std::isnan(v)) return jv_s("NaN", 3);
  if (v > 1e300) return jv_s("Infinity", 8);
  if (v < -1e300) return jv_s("-Infinity", 9);
  double m = 1;
  for (int32_t i = 0; i < d; i++) m *= 10;
  // Rounds half up on the magnitude scaled by 10^d, then floors x as floor_of does: 2.25 with d =
  // 1 gives x = 23 and r = 23.
  double x = std::fabs(v) * m + 0.5;
  double r = x;
  if (!std::isnan(x) && std::fabs(x) < 9223372036854775808.0) {
    r = std::trunc(x);
    if (r > x) r -= 1;
  }
  // Values above 1e15 fall back to the general number text.
  if (r / m > 1e15) return js_tostr(c, jv_n(v));
  // ip is the whole part and fp the scaled fraction: r = 23 with m = 10 gives 2 and 3, printed
  // "2.3".
  int64_t ip = js_num_i(r / m, 0, int64_t(1) << 62);
  int64_t fp = js_num_i(r - double(ip) * m, 0, int64_t(1) << 62);
  char buf[64];
  int k = 0;
  if (v < 0) buf[k++] = '-';
  k += std::snprintf(buf + k, sizeof buf - size_t(k), "%lld", (long long)ip);
  // The fraction is zero-padded to d digits, so fp = 5 with d = 2 prints ".05".
  if (d > 0) k += std::snprintf(buf + k, sizeof buf - size_t(k), ".%0*lld", d, (long long)fp);
  return jv_s(js_strdup(c, buf, size_t(k)), size_t(k));
}

// ---- Installation ---------------------------------------------------------------------------------

void js_lib_install(JCtx* c) {
  // objproto has no prototype and the others chain to it; c->global is made here so
  // js_glob_install can fill it.
  c->objproto = js_obj(c, JC_OBJ, nullptr);
  c->fnproto = js_obj(c, JC_OBJ, c->objproto);
  c->arrproto = js_obj(c, JC_OBJ, c->objproto);
  c->strproto = js_obj(c, JC_OBJ, c->objproto);
  c->global = js_obj(c, JC_OBJ, c->objproto);

  // Every object, the global object included, inherits these two.
  js_def(c, c->objproto, "hasOwnProperty", n_has_own);
  js_def(c, c->objproto, "toString", n_to_string);
  js_def(c, c->fnproto, "call", n_call);
  js_def(c, c->fnproto, "apply", n_apply);
  js_def(c, c->fnproto, "bind", n_bind);

  static const JMethod ARR[] = {
      {"push", n_push}, {"pop", n_pop}, {"shift", n_shift}, {"unshift", n_unshift},
      {"join", n_join}, {"concat", n_concat}, {"reverse", n_reverse}, {"splice", n_splice},
      {"slice", n_slice}, {"indexOf", n_index_of}, {"includes", n_includes},
      {"forEach", n_for_each}, {"map", n_map}, {"filter", n_filter}, {"some", n_some},
      {"every", n_every}, {"find", n_find}, {"findIndex", n_find_index}, {"reduce", n_reduce},
      {"sort", n_sort}};
  // indexOf, includes, slice and concat are shared with strings and branch on whether the receiver
  // is an array.
  js_def_all(c, c->arrproto, ARR);
  static const JMethod STR[] = {
      {"indexOf", n_index_of}, {"lastIndexOf", n_last_index_of}, {"includes", n_includes},
      {"slice", n_slice}, {"substring", n_substring}, {"substr", n_substr},
      {"toUpperCase", n_upper}, {"toLowerCase", n_lower}, {"toLocaleLowerCase", n_lower},
      {"toLocaleUpperCase", n_upper}, {"trim", n_trim}, {"charAt", n_char_at},
      {"charCodeAt", n_char_code_at}, {"startsWith", n_starts_with}, {"endsWith", n_ends_with},
      {"split", n_split}, {"replace", n_replace}, {"replaceAll", n_replace_all},
      {"repeat", n_repeat}, {"padStart", n_pad_start}, {"toString", n_to_string},
      {"toFixed", n_to_fixed}, {"concat", n_concat}};
  js_def_all(c, c->strproto, STR);
  // Globals are installed last, since they refer to the prototypes made above.
  js_glob_install(c);
}
