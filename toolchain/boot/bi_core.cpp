// Core builtins: numbers, text by characters, byte strings, lists, emitted values, arguments,
// printing and stopping.
#include "bi_core.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hc_names.h"
#include "hc_out.h"
#include "hc_task.h"

// Null means there is no fleet check, and emit_set then always goes ahead.
bool (*hc_in_fleet_cell)(Vm* vm) = nullptr;

namespace {

inline double num(Vm* vm, int k, int i) { return as_num(hc_arg(vm, k, i)); }
inline bool is_str(const Val* v) { return v->tag == V_STR; }
inline const uint8_t* bytes(const Val* v) { return (const uint8_t*)v->s; }

// ---- numbers ----

template <double (*F)(double)>
int bi_math1(Vm* vm, int k) { return hc_bi_return(vm, k, v_float(F(num(vm, k, 0)))); }

// Zero and NaN come back as they were, so -0 stays -0 and NaN stays NaN.
double sign_of(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : x; }
double abs_of(double x) { return std::fabs(x); }
double sqrt_of(double x) { return std::sqrt(x); }
double floor_of(double x) { return std::floor(x); }
double ceil_of(double x) { return std::ceil(x); }
double trunc_of(double x) { return std::trunc(x); }
double round_of(double x) { return std::round(x); }

// Dividing by zero gives 0 instead of NaN. fmod keeps the sign of a, so mod(-7, 3) is -1.
int bi_mod(Vm* vm, int k) {
  double a = num(vm, k, 0), b = num(vm, k, 1);
  return hc_bi_return(vm, k, v_float(b == 0 ? 0.0 : std::fmod(a, b)));
}

enum BitOp { B_AND, B_OR, B_XOR, B_SHL, B_SHR };
template <BitOp OP>
int bi_bits(Vm* vm, int k) {
  // NaN and out-of-range numbers become INT64_MIN first. The shift count is taken mod 64, so
  // shl(1, 64) is 1. The result is read as signed, so band(-1, 255) is 255, but answers beyond
  // 2^53 lose their low bits as doubles.
  uint64_t a = (uint64_t)hc_to_i64(num(vm, k, 0)), b = (uint64_t)hc_to_i64(num(vm, k, 1));
  uint64_t r = OP == B_AND ? a & b : OP == B_OR ? a | b : OP == B_XOR ? a ^ b
             : OP == B_SHL ? a << (b & 63) : a >> (b & 63);
  return hc_bi_return(vm, k, v_float((double)(int64_t)r));
}

int bi_min(Vm* vm, int k) {
  // With a NaN argument, min(NaN, 1) gives 1 while min(1, NaN) gives NaN, because the comparison
  // is false either way; max behaves the same way.
  double a = num(vm, k, 0), b = num(vm, k, 1);
  return hc_bi_return(vm, k, v_float(a < b ? a : b));
}
int bi_max(Vm* vm, int k) {
  double a = num(vm, k, 0), b = num(vm, k, 1);
  return hc_bi_return(vm, k, v_float(a > b ? a : b));
}
// clamp(x, lo, hi); the dispatcher also takes clamp(x, lo), which clamps from below only.
int bi_clamp(Vm* vm, int k) {
  double x = num(vm, k, 0), lo = num(vm, k, 1);
  double r = x < lo ? lo : x;
  // k is the argument count, so 3 means hi was given. When lo > hi, any x below lo still answers
  // lo.
  if (k == 3) {
    double hi = num(vm, k, 2);
    r = x < lo ? lo : x > hi ? hi : x;
  }
  return hc_bi_return(vm, k, v_float(r));
}

// Every whole number below 2^53 is exact as a double, so the cast to uint64_t loses nothing.
bool whole_below_2p53(double x) { return x >= 0 && x < 9007199254740992.0 && x == std::floor(x); }

int bi_hash_unit(Vm* vm, int k) {
  double a = num(vm, k, 0), b = num(vm, k, 1), c = num(vm, k, 2);
  // Fractional, negative and NaN inputs, and inputs of 2^53 or more, fault with code 2 instead of
  // being rounded.
  if (!whole_below_2p53(a) || !whole_below_2p53(b) || !whole_below_2p53(c))
    return hc_fault(vm, 2, "hc_exec: hash_unit wants whole numbers in [0, 2^53)");
  return hc_bi_return(vm, k, v_float(hc_hash_unit((uint64_t)a, (uint64_t)b, (uint64_t)c)));
}

// The number at the start of a string, read as the loader reads an operation's number.
int bi_str_num(Vm* vm, int k) {
  const Val* s = hc_arg(vm, k, 0);
  double r = 0;
  if (is_str(s)) {
    char buf[64];
    // Only the first 63 bytes are read, and they are copied so strtod gets a terminated string.
    // For example, "12abc" gives 12, and "abc" or a non-string gives 0.
    size_t n = s->slen < 63 ? s->slen : 63;
    memcpy(buf, s->s, n);
    buf[n] = 0;
    r = strtod(buf, nullptr);
  }
  return hc_bi_return(vm, k, v_float(r));
}

// ---- text by characters ----

int bi_kind(Vm* vm, int k) {
  const Val* v = hc_arg(vm, k, 0);
  // Any tag outside V_FLOAT..V_ORGAN is reported as V_NIL.
  int t = v->tag >= V_FLOAT && v->tag <= V_ORGAN ? v->tag : V_NIL;
  return hc_bi_return(vm, k, v_float(t));
}

int bi_ord(Vm* vm, int k) {
  const Val* v = hc_arg(vm, k, 0);
  return hc_bi_return(vm, k, v_float(is_str(v) ? hc_ord(v->s, v->slen) : 0));
}

int bi_chr(Vm* vm, int k) {
  // The number is clamped to the int32 range and then reinterpreted as unsigned, so -1 reaches
  // hc_chr as 4294967295.
  uint32_t cp = (uint32_t)(int32_t)hc_num_i(num(vm, k, 0), INT32_MIN, INT32_MAX);
  char out[8];
  int n = hc_chr(cp, out);
  return hc_bi_return(vm, k, v_strn(out, n));
}

// The bytes a value gives when joined as text: a string's bytes, a number's printed text.
size_t text_piece(const Val* v, const char** p, char* numbuf) {
  if (v->tag == V_STR) {
    *p = v->s;
    return v->slen;
  }
  *p = numbuf;
  // Kinds other than string and number add no bytes, so concat of a list and "x" gives "x".
  return v->tag == V_FLOAT ? num_text(v->f, numbuf) : 0;
}

// `s = f(s, ...)` for a builtin f that answers its first argument changed: when the next operation
// stores the answer back into the variable the first argument reads and nothing else can see its
// box, the box is made len bytes long in place (hc_grow_in_place) and its bytes are the answer,
// for f to finish; nullptr otherwise. The operation running is f's own, so this is never asked
// from anywhere else.
char* grow_first_in_place(Vm* vm, int k, BiFn f, size_t len) {
  Machine& m = vm->m;
  // This checks that a next operation exists to do the store and that the operation running is f's
  // own.
  if (m.from + 1 >= vm->nops || vm->ops[m.from].bfn != f) return nullptr;
  return hc_grow_in_place(m, &vm->ops[m.from + 1], *hc_arg(vm, k, 0), len);
}

// After grow_first_in_place: the other arguments go, and the first, the borrow of the grown box,
// stays as the answer, which the hold stores as the box the variable holds already.
int answer_first(Vm* vm, int k) {
  // The first argument lies deepest, so popping the k-1 arguments above it leaves it on top as the
  // answer.
  for (int i = 1; i < k; i++) v_free(&vm->m.stk[--vm->m.sp]);
  return HC_GO;
}

int bi_concat(Vm* vm, int k) {
  char na[NUM_TEXT_MAX], nb[NUM_TEXT_MAX];
  const char *a, *b;
  size_t an = text_piece(hc_arg(vm, k, 0), &a, na), bn = text_piece(hc_arg(vm, k, 1), &b, nb);
  // Only a string first argument can be grown in place. For example, concat("ab", 5) grows the box
  // to 3 bytes and copies "5" after "ab".
  if (is_str(hc_arg(vm, k, 0))) {
    if (char* out = grow_first_in_place(vm, k, bi_concat, an + bn)) {
      if (bn) memcpy(out + an, b, bn);  // (b is not in the box: another value naming it refuses)
      return answer_first(vm, k);
    }
  }
  Val r = v_strbuf(an + bn);
  if (an) memcpy(r.s, a, an);
  if (bn) memcpy(r.s + an, b, bn);
  return hc_bi_return(vm, k, r);
}

// An index argument: truncated to a signed 32-bit integer, NaN and out-of-range values the most
// negative one, which every lookup refuses.
int64_t char_index(double x) {
  // For example, 2.9 becomes 2 and -0.5 becomes 0, while 3e9 and NaN both become INT32_MIN.
  double t = std::trunc(x);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return INT32_MIN;
  return (int64_t)t;
}

Val char_at(const Val* s, int64_t q) {
  if (!is_str(s) || q < 0) return v_nil();
  // q counts characters, not bytes, so hc_val_char_off finds the byte offset of the q-th
  // character.
  uint64_t off = hc_val_char_off(s->s, s->slen, (uint64_t)q);
  if (off == HC_NO_CHAR) return v_nil();
  return v_strn(s->s + off, hc_char_span(s->s, s->slen, off));
}

int bi_char_at(Vm* vm, int k) {
  return hc_bi_return(vm, k, char_at(hc_arg(vm, k, 0), char_index(num(vm, k, 1))));
}

int bi_index(Vm* vm, int k) {
  const Val* v = hc_arg(vm, k, 0);
  int64_t q = char_index(num(vm, k, 1));
  // A list is indexed by item. probe shares this function, so it answers exactly as index does.
  if (v->tag == V_LIST) {
    Val r = q >= 0 && (uint64_t)q < v->list->n ? v_dup(&v->list->items[q]) : v_nil();
    return hc_bi_return(vm, k, r);
  }
  return hc_bi_return(vm, k, char_at(v, q));
}

}  // namespace

int bi_len(Vm* vm, int k) {
  const Val* v = hc_arg(vm, k, 0);
  // Strings count characters, not bytes, and every kind other than string and list counts 0.
  double r = v->tag == V_STR ? (double)hc_val_chars(v->s, v->slen) : v->tag == V_LIST ? (double)v->list->n : 0;
  return hc_bi_return(vm, k, v_float(r));
}

// ---- lists ----

int bi_push(Vm* vm, int) {
  Machine& m = vm->m;
  // The list sits below the item on the stack. Both are popped before the answer is pushed back in
  // their place.
  Val& lst = m.stk[m.sp - 2];
  if (lst.tag != V_LIST) return hc_fault(vm, 2, "hc_exec: push wants a list, got %s", type_name(&lst));
  Val v = hc_push_item(m.stk[m.sp - 1]);
  m.sp -= 2;
  List* l = lst.list;
  // The list is extended in place only when this slot does not own it, no other share holds it,
  // and hc_list_alone confirms the store target. Otherwise the list is copied.
  if (!lst.owned && l->shr == 0 && hc_list_alone(m, m.sp, hc_store_slot(vm, m.from + 1), l)) {
    if (!hcl_push_room(l)) {
      v_free(&v);
      return task_nomem(vm, "hc_exec: push: out of memory");
    }
    l->items[l->n++] = v;
    // The same box, answered as a reference of its own (the hold that stores it back gives it up):
    // what the write rule gives a borrow written in place.
    l->shr++;
    lst.owned = 1;
    m.sp++;
    return HC_GO;
  }
  // The copying path duplicates every item, so each push costs time in proportion to the list's
  // length.
  List* nl = hcl_new(l->n + 1);
  for (uint64_t i = 0; i < l->n; i++) nl->items[i] = v_dup(&l->items[i]);
  nl->items[l->n] = v;
  nl->n = l->n + 1;
  v_free(&lst);
  m.stk[m.sp++] = v_list(nl);
  return HC_GO;
}

namespace {

// ---- emitted values, arguments, output, stopping ----

struct Emitted {
  char* name;
  Val v;
};
// Entries are only ever added, up to EMIT_MAX, and g_emit_names maps each name to its index.
Emitted g_emit[EMIT_MAX];
int g_nemit = 0;
NameSlots g_emit_names;

// Any name that is not a string counts as the empty name, so emit_set(5, x) and emit_set("", x)
// write the same entry.
const char* name_text(const Val* v) { return v->tag == V_STR ? v->s : ""; }

int find_emit(const char* name) { return g_emit_names.find(name); }

int bi_emit_set(Vm* vm, int k) {
  if (hc_in_fleet_cell && hc_in_fleet_cell(vm))
    return hc_fault(vm, 1, "emit only works outside a fleet cell; a cell talks with send");
  const Val* nm = hc_arg(vm, k, 0);
  const Val* v = hc_arg(vm, k, 1);
  int i = find_emit(name_text(nm));
  if (i < 0) {
    if (g_nemit == EMIT_MAX) return hc_fault(vm, 2, "hc_exec: more than %d names emitted", EMIT_MAX);
    i = g_nemit++;
    g_emit[i].name = strdup(name_text(nm));
    if (!g_emit[i].name) hc_out_of_memory();
    g_emit[i].v = v_nil();
    g_emit_names.put(g_emit[i].name, i);
  }
  v_free(&g_emit[i].v);
  // A copy is stored, so later changes to v are not seen by emit_get.
  g_emit[i].v = v_copy(v);
  // The answer is v itself: take it off the stack and leave it as the result.
  Machine& m = vm->m;
  // The value is moved into the name's slot without copying, and only the name is freed.
  Val keep = m.stk[m.sp - 1];
  m.sp--;
  v_free(&m.stk[--m.sp]);
  m.stk[m.sp++] = keep;
  return HC_GO;
}

int bi_emit_get(Vm* vm, int k) {
  const char* nm = name_text(hc_arg(vm, k, 0));
  int i = find_emit(nm);
  // Code 1 is used here, unlike the code 2 that a full table gives.
  if (i < 0) return hc_fault(vm, 1, "nothing has emitted '%s' yet", nm);
  return hc_bi_return(vm, k, v_copy(&g_emit[i].v));
}

int bi_args(Vm* vm, int k) {
  List* l = hcl_new(g_nargs);
  for (int i = 0; i < g_nargs; i++) hcl_push(l, v_str(g_args[i]));
  return hc_bi_return(vm, k, v_list(l));
}

int bi_print(Vm* vm, int k) {
  print_val(hc_arg(vm, k, 0));
  out_bytes("\n", 1);
  return hc_bi_return(vm, k, v_nil());
}

// It does not wait at all; the argument is ignored and nil is returned.
int bi_pause_ms(Vm* vm, int k) { return hc_bi_return(vm, k, v_nil()); }

int bi_exit(Vm* vm, int k) { return hc_stop(vm, (int)hc_num_i(num(vm, k, 0), INT32_MIN, INT32_MAX)); }

int bi_fail(Vm* vm, int k) {
  const Val* v = hc_arg(vm, k, 0);
  // The length is capped at INT32_MAX because %.*s takes an int.
  if (is_str(v)) eout("%.*s\n", (int)(v->slen < INT32_MAX ? v->slen : INT32_MAX), v->s);
  else eout("fail\n");
  return hc_stop(vm, 1);
}

// ---- bytes ----

template <uint32_t (*F)(const uint8_t*, uint64_t), bool RAW>
int bi_sum(Vm* vm, int k) {
  const Val* s = hc_arg(vm, k, 0);
  double r = 0;
  // RAW answers the byte count and never calls F, which is why str_bytes pairs it with no_sum.
  if (is_str(s)) r = RAW ? (double)s->slen : (double)F(bytes(s), s->slen);
  return hc_bi_return(vm, k, v_float(r));
}
uint32_t no_sum(const uint8_t*, uint64_t) { return 0; }

int bi_str_slice(Vm* vm, int k) {
  const Val* s = hc_arg(vm, k, 0);
  if (!is_str(s)) return hc_bi_return(vm, k, v_str(""));
  double st = num(vm, k, 1), nn = num(vm, k, 2);
  uint64_t len = s->slen;
  // Start and count are clamped to the string, and NaN counts as 0. For example, "hello" with 3
  // and 10 gives start 3, n 2, "lo".
  uint64_t start = !(st > 0) ? 0 : st >= (double)len ? len : (uint64_t)st;
  uint64_t n = !(nn > 0) ? 0 : nn >= (double)(len - start) ? len - start : (uint64_t)nn;
  return hc_bi_return(vm, k, v_strn(s->s + start, n));
}

int bi_s_get(Vm* vm, int k) {
  const Val* s = hc_arg(vm, k, 0);
  double off = num(vm, k, 1), w = num(vm, k, 2);
  double r = 0;
  // This reads w bytes little-endian, with w truncated and at most 6 so the value stays exact in a
  // double. For example, bytes 1,2 at offset 0 with w 2 give 513. A field that runs past the end
  // gives 0.
  if (is_str(s) && off >= 0 && w >= 1 && w <= 6 && off < (double)s->slen) {
    uint64_t o = (uint64_t)off, n = (uint64_t)w;
    if (o + n <= s->slen)
      for (uint64_t i = n; i-- > 0;) r = r * 256 + bytes(s)[o + i];
  }
  return hc_bi_return(vm, k, v_float(r));
}

constexpr double HC_OFF_MAX = 1e9;  // field offsets of s_put and s_putf stay below this

int bi_s_put(Vm* vm, int k) {
  const Val* s = hc_arg(vm, k, 0);
  if (!is_str(s)) return hc_bi_return(vm, k, v_str(""));
  double off = num(vm, k, 1), w = num(vm, k, 2), x = num(vm, k, 3);
  // A bad offset or width answers the string unchanged.
  if (!(off >= 0 && off < HC_OFF_MAX && w >= 1 && w <= 6))
    return hc_bi_return(vm, k, v_strn(s->s, s->slen));
  uint64_t o = (uint64_t)off, n = (uint64_t)w, had = s->slen;
  // When the field lies past the end, the string grows to o+n.
  uint64_t len = had > o + n ? had : o + n;
  // x is truncated, and values that are 0 or below, NaN, or 2^64 or more write zeros. The low n
  // bytes go in little-endian, so 258 with w 2 writes 2, then 1.
  uint64_t bits = !(x > 0) || x >= 18446744073709551616.0 ? 0 : (uint64_t)x;
  if (char* out = grow_first_in_place(vm, k, bi_s_put, len)) {
    memset(out + had, 0, len - had);
    for (uint64_t i = 0; i < n; i++) out[o + i] = (char)(bits >> (8 * i));
    return answer_first(vm, k);
  }
  Val r = v_strbuf(len);  // stops with "out of memory" when the room cannot be had
  memcpy(r.s, s->s, s->slen);
  for (uint64_t i = 0; i < n; i++) r.s[o + i] = (char)(bits >> (8 * i));
  return hc_bi_return(vm, k, r);
}

constexpr double S_ZERO_MAX = 67108864;

int bi_s_zero(Vm* vm, int k) {
  double n = num(vm, k, 0);
  // Values outside [0, 64 MiB], and NaN, give the empty string.
  if (!(n >= 0 && n <= S_ZERO_MAX)) return hc_bi_return(vm, k, v_str(""));
  return hc_bi_return(vm, k, v_strbuf((size_t)n));
}

int bi_s_putf(Vm* vm, int k) {
  const Val* s = hc_arg(vm, k, 0);
  double off = num(vm, k, 1), x = num(vm, k, 2);
  if (!is_str(s) || !(off >= 0 && off < HC_OFF_MAX)) return hc_bi_return(vm, k, v_str(""));
  uint64_t o = (uint64_t)off, had = s->slen;
  uint64_t len = had > o + 8 ? had : o + 8;
  uint64_t bits;
  // The raw bits of the double are written, least significant byte first.
  memcpy(&bits, &x, 8);
  if (char* out = grow_first_in_place(vm, k, bi_s_putf, len)) {
    memset(out + had, 0, len - had);
    for (int i = 0; i < 8; i++) out[o + i] = (char)(bits >> (8 * i));
    return answer_first(vm, k);
  }
  Val r = v_strbuf(len);
  memcpy(r.s, s->s, s->slen);
  for (int i = 0; i < 8; i++) r.s[o + i] = (char)(bits >> (8 * i));
  return hc_bi_return(vm, k, r);
}

constexpr int SECTOR_WORDS = 256;

int bi_str_words(Vm* vm, int k) {
  const Val* s = hc_arg(vm, k, 0);
  double st = num(vm, k, 1);
  // The answer always has 256 numbers. A non-string, or a start that is negative or NaN, leaves
  // them all zero.
  List* l = hc_number_list(SECTOR_WORDS);
  if (is_str(s) && st >= 0) {
    double start = std::trunc(st);
    for (int i = 0; i < SECTOR_WORDS; i++) {
      double lo = start + 2 * i, hi = lo + 1;
      // Bytes past the end read as 0, so a short string still yields 256 words. For example, bytes
      // 52 and 18 give 4660.
      unsigned b0 = lo < (double)s->slen ? bytes(s)[(uint64_t)lo] : 0;
      unsigned b1 = hi < (double)s->slen ? bytes(s)[(uint64_t)hi] : 0;
      l->items[i].f = b0 + 256.0 * b1;
    }
  }
  return hc_bi_return(vm, k, v_list(l));
}

int bi_words_str(Vm* vm, int k) {
  const Val* w = hc_arg(vm, k, 0);
  double nb = num(vm, k, 1);
  if (w->tag != V_LIST || !(nb > 0)) return hc_bi_return(vm, k, v_str(""));
  uint64_t most = 2 * w->list->n;
  // At most two bytes are produced per word. Each word is clamped to [0, 4294967295], but only its
  // low 16 bits are used.
  uint64_t n = nb >= (double)most ? most : (uint64_t)nb;
  Val r = v_strbuf(n);
  for (uint64_t i = 0; i < n; i++) {
    uint64_t word = (uint64_t)hc_num_i(as_num(&w->list->items[i / 2]), 0, 4294967295LL);
    // Even positions take the word's low byte and odd positions its high byte, which is the
    // inverse of str_words.
    r.s[i] = (char)(i % 2 ? word >> 8 : word);
  }
  return hc_bi_return(vm, k, r);
}

const BiEntry CORE[] = {
    {"sqrt", 1, 1, bi_math1<sqrt_of>},
    {"floor", 1, 1, bi_math1<floor_of>},
    {"ceil", 1, 1, bi_math1<ceil_of>},
    {"trunc", 1, 1, bi_math1<trunc_of>},
    {"round", 1, 1, bi_math1<round_of>},
    {"abs", 1, 1, bi_math1<abs_of>},
    {"sign", 1, 1, bi_math1<sign_of>},
    {"mod", 2, 2, bi_mod},
    {"band", 2, 2, bi_bits<B_AND>},
    {"bor", 2, 2, bi_bits<B_OR>},
    {"bxor", 2, 2, bi_bits<B_XOR>},
    {"shl", 2, 2, bi_bits<B_SHL>},
    {"shr", 2, 2, bi_bits<B_SHR>},
    {"min", 2, 2, bi_min},
    {"max", 2, 2, bi_max},
    {"clamp", 2, 3, bi_clamp},
    {"hash_unit", 3, 3, bi_hash_unit},
    {"str_num", 1, 1, bi_str_num},
    {"kind", 1, 1, bi_kind},
    {"len", 1, 1, bi_len},
    {"ord", 1, 1, bi_ord},
    {"chr", 1, 1, bi_chr},
    {"concat", 2, 2, bi_concat},
    {"char_at", 2, 2, bi_char_at},
    {"index", 2, 2, bi_index},
    {"probe", 2, 2, bi_index},
    {"push", 2, 2, bi_push},
    {"emit_set", 2, 2, bi_emit_set},
    {"emit_get", 1, 1, bi_emit_get},
    {"args", 0, 0, bi_args},
    {"print", 1, 1, bi_print},
    {"pause_ms", 1, 1, bi_pause_ms},
    {"exit", 1, 1, bi_exit},
    {"fail", 1, 1, bi_fail},
};

const BiEntry BYTES[] = {
    {"str_bytes", 1, 1, bi_sum<no_sum, true>},
    {"str_sum", 1, 1, bi_sum<hc_adler32, false>},
    {"str_csum", 1, 1, bi_sum<hc_inet_csum, false>},
    {"str_hash", 1, 1, bi_sum<hc_fnv1a32, false>},
    {"str_slice", 3, 3, bi_str_slice},
    {"s_get", 3, 3, bi_s_get},
    {"s_put", 4, 4, bi_s_put},
    {"s_zero", 1, 1, bi_s_zero},
    {"s_putf", 3, 3, bi_s_putf},
    {"str_words", 2, 2, bi_str_words},
    {"words_str", 2, 2, bi_words_str},
};

}  // namespace

const BiFamily bi_core_family = bi_family("core", CORE);
const BiFamily bi_bytes_family = bi_family("bytes", BYTES);

int64_t hc_to_i64(double x) {
  // NaN and anything outside the signed 64-bit range become INT64_MIN.
  if (x > -9223372036854775808.0 && x < 9223372036854775808.0) return (int64_t)x;
  return INT64_MIN;
}

double hc_hash_unit(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t z = a * 0x9E3779B97F4A7C15ull + b * 0xC2B2AE3D27D4EB4Full + c * 0x165667B19E3779F9ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 24 bits divided by 2^24 give a value in [0, 1) in steps of 2^-24.
  return (double)(z >> 40) / 16777216.0;
}

// This is Adler-32, and empty input gives 1.
uint32_t hc_adler32(const uint8_t* p, uint64_t n) {
  uint32_t s1 = 1, s2 = 0;
  for (uint64_t i = 0; i < n; i++) {
    s1 = (s1 + p[i]) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  return s2 * 65536 + s1;
}

uint32_t hc_inet_csum(const uint8_t* p, uint64_t n) {
  uint64_t sum = 0;
  // Bytes are summed as big-endian 16-bit words, with an odd last byte padded by zero. Carries are
  // then folded back in, and the ones' complement is returned, so empty input gives 65535.
  for (uint64_t i = 0; i < n; i += 2) sum += (uint32_t)p[i] << 8 | (i + 1 < n ? p[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return 65535 - (uint32_t)sum;
}

uint32_t hc_fnv1a32(const uint8_t* p, uint64_t n) {
  // This is 32-bit FNV-1a, and empty input returns the starting value unchanged.
  uint32_t h = 2166136261u;
  for (uint64_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

void hc_int_bytes(uint64_t v, int n, bool big, char* out) {
  // This writes the low n bytes of v. For example, 258 with n 2 and big set gives 1, 2.
  for (int i = 0; i < n; i++) out[big ? n - 1 - i : i] = (char)(v >> (8 * i));
}

uint64_t hc_fnv1a64(const uint8_t* p, uint64_t n) {
  uint64_t h = 1469598103934665603ull;
  for (uint64_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The count is set to n so that callers such as str_words can write items[i].f directly.
List* hc_number_list(uint64_t n) {
  List* l = hcl_new(n);
  for (uint64_t i = 0; i < n; i++) l->items[i] = v_float(0);
  l->n = n;
  return l;
}
