// The floor's values: Val, List, the string box and Organ, with the helpers that make, release,
// copy and index them. Native code made by the toolchain reads Val, List and the string box
// directly, so their layouts are fixed and checked below at compile time.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int32_t { V_FLOAT = 0, V_STR = 1, V_LIST = 2, V_ORGAN = 3, V_NIL = 4 };

struct List;
struct Organ;

struct Val {
  int32_t tag;     // V_*
  int32_t owned;   // 1: holds one reference to its box; 0: a borrow
  double f;        // V_FLOAT
  char* s;         // V_STR: first byte; the StrBox header lies STR_HDR bytes in front
  uint64_t slen;   // V_STR: length in bytes (strings may hold NULs)
  List* list;      // V_LIST
  Organ* organ;    // V_ORGAN
};

struct List {
  uint64_t n;      // items in use
  uint64_t cap;    // room in items
  Val* items;      // each an owned Val
  uint64_t shr;    // references besides the first
};

// A string box: this header, the bytes, then one NUL not counted in slen.
struct StrBox {
  uint64_t rc;     // every reference, the first included
  uint64_t cc;     // character count, HC_NO_CHAR while not counted
  uint64_t mq;     // character last looked up
  uint64_t mo;     // its byte offset
};

struct Organ {
  char* name;      // owned, the record type's name
  uint64_t n;      // fields
  char** keys;     // n owned field names
  Val* vals;       // n owned values, parallel to keys
  uint64_t shr;    // references besides the first
};

constexpr size_t STR_HDR = 32;
constexpr uint64_t HC_NO_CHAR = ~uint64_t(0);
constexpr int64_t HC_IDX_MAX = 1000000000;
constexpr int HC_SITES = 4096;  // copy-site counters

static_assert(sizeof(Val) == 48 && offsetof(Val, tag) == 0 && offsetof(Val, owned) == 4 &&
              offsetof(Val, f) == 8 && offsetof(Val, s) == 16 && offsetof(Val, slen) == 24 &&
              offsetof(Val, list) == 32 && offsetof(Val, organ) == 40, "Val layout is fixed");
static_assert(sizeof(List) == 32 && offsetof(List, n) == 0 && offsetof(List, cap) == 8 &&
              offsetof(List, items) == 16 && offsetof(List, shr) == 24, "List layout is fixed");
static_assert(sizeof(StrBox) == STR_HDR && offsetof(StrBox, rc) == 0 && offsetof(StrBox, cc) == 8 &&
              offsetof(StrBox, mq) == 16 && offsetof(StrBox, mo) == 24, "string box header is fixed");

inline StrBox* str_box(const char* s) { return (StrBox*)(s - STR_HDR); }

// Process-wide switches and counters (one thread).
extern bool g_share;  // off when HC_NOSHARE is present at start
struct CopyStats {
  uint64_t str_copied, str_copied_bytes, str_shared, str_shared_bytes;
  uint64_t list_copied, list_copied_items, list_shared, list_shared_items;
  uint64_t site_items[HC_SITES], site_lists[HC_SITES];
  int site;  // the current copy site
};
extern CopyStats g_cs;

// Making values. Every unused field is zero.
Val v_float(double x);
Val v_nil();
Val v_list(List* l);                  // takes over the caller's reference
Val v_strn(const char* bytes, size_t n);
Val v_str(const char* text);
Val v_borrow(Val a);
Val v_strbuf(size_t n);               // a new box of n bytes to fill (zeroed, NUL after)
List* hcl_new(uint64_t cap);          // an empty box with room for cap items (at least 1)
Organ* organ_new(const char* name, uint64_t n);  // n fields with empty names and nil values

// Releasing: never recurses on the C++ stack, however deep the lists nest.
void v_free(Val* v);

// Copies: mode 0 deep, 1 same task (shares the top box), 2 fork (a private top box).
Val v_copy_m(const Val* a, int mode);
Val v_copy(const Val* a);
Val v_dup_box(const Val* a);           // v_dup of a string, list or organ
inline Val v_dup_at(const Val* a, int site) {
  g_cs.site = site;
  if (a->tag >= V_STR && a->tag <= V_ORGAN) return v_dup_box(a);
  Val r = *a;                           // a number or nil: nothing to share
  r.owned = 1;
  if (r.tag != V_FLOAT) { r.tag = V_NIL; r.f = 0; }
  return r;
}
#define v_dup(a) v_dup_at((a), __LINE__)
Val v_fork(const Val* a);

// Tests and readings.
inline int v_samebox(const Val* a, const Val* b) {
  if (a->tag != b->tag) return 0;
  switch (a->tag) {
    case V_STR: return a->s == b->s;
    case V_LIST: return a->list == b->list;
    case V_ORGAN: return a->organ == b->organ;
    default: return 0;
  }
}
int v_unique(const Val* a);
const char* type_name(const Val* v);
inline double as_num(const Val* v) { return v->tag == V_FLOAT ? v->f : 0.0; }
inline int64_t hc_num_i(double d, int64_t lo, int64_t hi) {
  if (d != d || d > 1e300 || d < -1e300) return 0;  // NaN and the far ends
  if (d <= (double)lo) return lo;
  if (d >= (double)hi) return hi;
  return (int64_t)d;
}

// Lists.
void hcl_push(List* l, Val v);        // takes over v's reference
// Room for one more item, grown as the push builtin grows a box (8 for room 0, then doubling);
// false when memory runs out, the box unchanged.
bool hcl_push_room(List* l);

// Characters: UTF-8 without validation.
uint64_t hc_char_count(const char* bytes, uint64_t n);
uint64_t hc_char_off(const char* bytes, uint64_t n, uint64_t q);
uint64_t hc_val_chars(const char* s, uint64_t n);
uint64_t hc_val_char_off(const char* s, uint64_t n, uint64_t q);
uint64_t hc_char_span(const char* bytes, uint64_t n, uint64_t off);
uint32_t hc_ord(const char* bytes, uint64_t n);
int hc_chr(uint32_t cp, char* out);

// A stop with a message when memory runs out: the floor cannot go on without it.
[[noreturn]] void hc_out_of_memory();
void* hc_alloc(size_t n);             // malloc or stop
void* hc_zalloc(size_t n);            // calloc or stop
void* hc_realloc(void* p, size_t n);  // realloc or stop
