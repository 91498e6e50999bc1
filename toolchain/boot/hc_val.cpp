// Values, string boxes and sharing.
#include "hc_val.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// Read by the sharing copy modes. When false, same-task and fork copies both copy everything, just
// as a deep copy does.
bool g_share = true;
// Copy counters updated by the copy helpers below; site selects the per-site slot that
// list_top_copy charges.
CopyStats g_cs;

// Uses write and _exit, so no allocation, stdio buffer or exit handler is involved once memory is
// gone; the exit status is 2.
[[noreturn]] void hc_out_of_memory() {
  static const char msg[] = "hc_exec: out of memory\n";
  ssize_t r = write(2, msg, sizeof msg - 1);
  (void)r;
  _exit(2);
}
// A request for 0 bytes asks for 1, so a null return can only mean failure.
void* hc_alloc(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) hc_out_of_memory();
  return p;
}
void* hc_zalloc(size_t n) {
  void* p = calloc(n ? n : 1, 1);
  if (!p) hc_out_of_memory();
  return p;
}
// With n forced to at least 1, realloc is never asked for size zero, so null means out of memory
// and p is not freed.
void* hc_realloc(void* p, size_t n) {
  void* q = realloc(p, n ? n : 1);
  if (!q) hc_out_of_memory();
  return q;
}

Val v_float(double x) {
  Val v{};
  v.tag = V_FLOAT; v.owned = 1; v.f = x;
  return v;
}
Val v_nil() {
  Val v{};
  v.tag = V_NIL; v.owned = 1;
  return v;
}
Val v_list(List* l) {
  Val v{};
  v.tag = V_LIST; v.owned = 1; v.list = l;
  return v;
}
// Checks that the header, the n bytes and the NUL fit in size_t. The bytes start zeroed, so a
// caller may fill only part of them.
Val v_strbuf(size_t n) {
  if (n > SIZE_MAX - STR_HDR - 1) hc_out_of_memory();
  StrBox* b = (StrBox*)hc_alloc(STR_HDR + n + 1);
  // A new box holds one reference and no character count yet. Its lookup memo is character 0 at
  // byte 0, where a forward scan may start.
  b->rc = 1; b->cc = HC_NO_CHAR; b->mq = 0; b->mo = 0;
  char* s = (char*)b + STR_HDR;
  memset(s, 0, n + 1);
  Val v{};
  v.tag = V_STR; v.owned = 1; v.s = s; v.slen = n;
  return v;
}
// Same header as v_strbuf. The NUL after the bytes lets s be read as a C string when the bytes
// hold no NUL.
Val v_strn(const char* bytes, size_t n) {
  if (n > SIZE_MAX - STR_HDR - 1) hc_out_of_memory();
  StrBox* b = (StrBox*)hc_alloc(STR_HDR + n + 1);
  b->rc = 1; b->cc = HC_NO_CHAR; b->mq = 0; b->mo = 0;
  char* s = (char*)b + STR_HDR;
  if (n) memcpy(s, bytes, n);
  s[n] = 0;
  Val v{};
  v.tag = V_STR; v.owned = 1; v.s = s; v.slen = n;
  return v;
}
Val v_str(const char* text) { return v_strn(text, strlen(text)); }
// Same pointers with ownership cleared, so v_free on the result leaves the box alone.
Val v_borrow(Val a) { a.owned = 0; return a; }

// A capacity of 0 is raised to 1 and the items start zeroed; shr 0 means the caller holds the only
// reference.
List* hcl_new(uint64_t cap) {
  List* l = (List*)hc_alloc(sizeof(List));
  l->n = 0; l->cap = cap ? cap : 1; l->shr = 0;
  if (l->cap > SIZE_MAX / sizeof(Val)) hc_out_of_memory();
  l->items = (Val*)hc_zalloc(l->cap * sizeof(Val));
  return l;
}

static char* dup_text(const char* t) {
  size_t n = strlen(t);
  char* d = (char*)hc_alloc(n + 1);
  memcpy(d, t, n + 1);
  return d;
}

// A null name becomes an empty one. Every field gets its own empty key and a nil value, so release
// can free every key and value without special cases.
Organ* organ_new(const char* name, uint64_t n) {
  Organ* o = (Organ*)hc_alloc(sizeof(Organ));
  o->name = dup_text(name ? name : "");
  o->n = n; o->shr = 0;
  if (n > SIZE_MAX / sizeof(Val)) hc_out_of_memory();
  o->keys = (char**)hc_alloc((n ? n : 1) * sizeof(char*));
  o->vals = (Val*)hc_alloc((n ? n : 1) * sizeof(Val));
  for (uint64_t i = 0; i < n; i++) { o->keys[i] = dup_text(""); o->vals[i] = v_nil(); }
  return o;
}

// --- releasing -----------------------------------------------------------------------------
// Boxes whose last reference went are put on a work list and taken apart one at a time, so a
// list nested a million deep costs heap, not C++ stack.

namespace {
// A box to take apart; tag says whether box is a List or an Organ.
struct Dead { int tag; void* box; };
struct WorkList {
  Dead* d = nullptr; size_t n = 0, cap = 0;
  void push(int tag, void* box) {
    // Doubles from 64 entries. The buffer is never freed, so later releases reuse it.
    if (n == cap) { cap = cap ? cap * 2 : 64; d = (Dead*)hc_realloc(d, cap * sizeof(Dead)); }
    d[n++] = Dead{tag, box};
  }
};
}  // namespace

// Drops one reference held by an owned value; a box with no reference left goes on the list.
static inline void drop_ref(const Val* v, WorkList& w) {
  switch (v->tag) {
    // A string box holds no values, so it is freed at once rather than going on the list.
    case V_STR: {
      StrBox* b = str_box(v->s);
      if (--b->rc == 0) free(b);
      break;
    }
    case V_LIST:
      // A nonzero shr means other references remain, so only one is dropped; at zero this was the
      // last reference.
      if (v->list->shr > 0) v->list->shr--;
      else w.push(V_LIST, v->list);
      break;
    case V_ORGAN:
      if (v->organ->shr > 0) v->organ->shr--;
      else w.push(V_ORGAN, v->organ);
      break;
    default: break;
  }
}

// Releases an owned string, list or organ. It then always resets v to nil with null pointers, so a
// second v_free on the same value does nothing.
void v_free(Val* v) {
  if (v->owned && v->tag >= V_STR && v->tag <= V_ORGAN) {
    if (v->tag == V_STR) {
      StrBox* b = str_box(v->s);
      if (--b->rc == 0) free(b);
    } else {
      static WorkList w;  // kept between calls: one thread, and v_free never re-enters
      drop_ref(v, w);
      // Each dead box drops its owned items before its arrays are freed. Items that reach zero are
      // pushed and taken apart in later rounds until the list is empty.
      while (w.n) {
        Dead d = w.d[--w.n];
        if (d.tag == V_LIST) {
          List* l = (List*)d.box;
          for (uint64_t i = 0; i < l->n; i++)
            if (l->items[i].owned) drop_ref(&l->items[i], w);
          free(l->items);
          free(l);
        } else {
          Organ* o = (Organ*)d.box;
          for (uint64_t i = 0; i < o->n; i++) {
            // Keys belong to the organ and are always freed; a value drops a reference only when
            // owned.
            free(o->keys[i]);
            if (o->vals[i].owned) drop_ref(&o->vals[i], w);
          }
          free(o->keys);
          free(o->vals);
          free(o->name);
          free(o);
        }
      }
    }
  }
  v->tag = V_NIL;
  v->s = nullptr; v->slen = 0; v->list = nullptr; v->organ = nullptr;
}

// --- copying -------------------------------------------------------------------------------

static inline Val share_str(const Val* a) {
  // One more reference to the same box. The result is owned even when a was a borrow.
  str_box(a->s)->rc++;
  g_cs.str_shared++; g_cs.str_shared_bytes += a->slen;
  Val r = *a; r.owned = 1;
  return r;
}
// A new box with the same bytes; its character count and memo start afresh.
static inline Val copy_str(const Val* a) {
  g_cs.str_copied++; g_cs.str_copied_bytes += a->slen;
  return v_strn(a->s, a->slen);
}

namespace {
// A box made by a copy whose items still have to be filled from the source.
struct Pending { int tag; const void* src; void* dst; };
// Grows like the release work list and is kept static in v_copy_m, so its buffer is reused.
struct PendList {
  Pending* d = nullptr; size_t n = 0, cap = 0;
  void push(int tag, const void* src, void* dst) {
    if (n == cap) { cap = cap ? cap * 2 : 64; d = (Pending*)hc_realloc(d, cap * sizeof(Pending)); }
    d[n++] = Pending{tag, src, dst};
  }
};
}  // namespace

// Room for exactly n items, zeroed, filled later from the pending list. It counts one list copy,
// and when the current site lies in 1..HC_SITES-1 it charges the items to that site.
static List* list_top_copy(const List* src) {
  List* l = (List*)hc_alloc(sizeof(List));
  l->n = src->n; l->cap = src->n; l->shr = 0;
  if (src->n > SIZE_MAX / sizeof(Val)) hc_out_of_memory();
  l->items = (Val*)hc_zalloc((src->n ? src->n : 1) * sizeof(Val));
  g_cs.list_copied++; g_cs.list_copied_items += src->n;
  int site = g_cs.site;
  if (site >= 1 && site < HC_SITES) { g_cs.site_items[site] += src->n; g_cs.site_lists[site]++; }
  return l;
}
// The name and every key are copied at once. Values start zeroed, which reads as an unowned float
// 0, until the pending step fills them.
static Organ* organ_top_copy(const Organ* src) {
  Organ* o = (Organ*)hc_alloc(sizeof(Organ));
  o->name = dup_text(src->name);
  o->n = src->n; o->shr = 0;
  o->keys = (char**)hc_alloc((src->n ? src->n : 1) * sizeof(char*));
  o->vals = (Val*)hc_zalloc((src->n ? src->n : 1) * sizeof(Val));
  for (uint64_t i = 0; i < src->n; i++) o->keys[i] = dup_text(src->keys[i]);
  return o;
}

// Copies one item below a copied top box: with share (mode 1) it is one more reference; a deep
// copy makes a new box and leaves its items on the pending list.
static Val copy_item(const Val* a, bool share, PendList& p) {
  switch (a->tag) {
    case V_FLOAT: return v_float(a->f);
    case V_STR: return share ? share_str(a) : copy_str(a);
    case V_LIST:
      if (share) {
        // Sharing bumps shr on the source box and returns an owned value with the same pointer.
        a->list->shr++;
        g_cs.list_shared++; g_cs.list_shared_items += a->list->n;
        Val r = *a; r.owned = 1;
        return r;
      } else {
        List* l = list_top_copy(a->list);
        p.push(V_LIST, a->list, l);
        return v_list(l);
      }
    case V_ORGAN:
      if (share) {
        a->organ->shr++;
        Val r = *a; r.owned = 1;
        return r;
      } else {
        Organ* o = organ_top_copy(a->organ);
        p.push(V_ORGAN, a->organ, o);
        Val r{}; r.tag = V_ORGAN; r.owned = 1; r.organ = o;
        return r;
      }
    default: return v_nil();
  }
}

// Mode 0, or a cleared g_share, always copies everything. Mode 1 with sharing returns one more
// reference to the same box. Mode 2 with sharing builds a private top box whose items are shared
// references. Strings under mode 2 are copied.
Val v_copy_m(const Val* a, int mode) {
  bool share = mode != 0 && g_share;
  switch (a->tag) {
    case V_STR: return (mode == 1 && share) ? share_str(a) : copy_str(a);
    case V_FLOAT: return v_float(a->f);
    case V_LIST:
    case V_ORGAN: {
      if (mode == 1 && share) {
        PendList none;
        return copy_item(a, true, none);
      }
      static PendList p;  // kept between calls, as the release work list
      // The top box is built with share false, so it is always new; its items then follow share.
      Val top = copy_item(a, false, p);
      // Pops last in, first out, so the source is walked depth first and the nesting depth lives
      // on the heap rather than the C++ stack.
      while (p.n) {
        Pending q = p.d[--p.n];
        if (q.tag == V_LIST) {
          const List* s = (const List*)q.src;
          List* d = (List*)q.dst;
          // An item copied here may push its own new box, which is filled in a later round.
          for (uint64_t i = 0; i < s->n; i++) d->items[i] = copy_item(&s->items[i], share, p);
        } else {
          const Organ* s = (const Organ*)q.src;
          Organ* d = (Organ*)q.dst;
          for (uint64_t i = 0; i < s->n; i++) d->vals[i] = copy_item(&s->vals[i], share, p);
        }
      }
      return top;
    }
    default: return v_nil();
  }
}

// Resetting the site to 0 means list_top_copy charges no site for a deep copy.
Val v_copy(const Val* a) { g_cs.site = 0; return v_copy_m(a, 0); }
Val v_dup_box(const Val* a) { return v_copy_m(a, 1); }
Val v_fork(const Val* a) { return v_copy_m(a, 2); }

// --- tests and readings --------------------------------------------------------------------

int v_unique(const Val* a) {
  // A string is unique with one reference, and a list or organ with no extra references; numbers
  // and nil always count as unique.
  switch (a->tag) {
    case V_STR: return str_box(a->s)->rc == 1;
    case V_LIST: return a->list->shr == 0;
    case V_ORGAN: return a->organ->shr == 0;
    default: return 1;
  }
}
const char* type_name(const Val* v) {
  switch (v->tag) {
    case V_FLOAT: return "float";
    case V_STR: return "string";
    case V_LIST: return "list";
    case V_ORGAN: return "organ";
    default: return "nil";
  }
}
// Doubles the room, or starts at 4 from 0, and stops on out of memory. v is stored as given, with
// no reference change.
void hcl_push(List* l, Val v) {
  if (l->n == l->cap) {
    uint64_t cap = l->cap ? l->cap * 2 : 4;
    if (cap > SIZE_MAX / sizeof(Val)) hc_out_of_memory();
    l->items = (Val*)hc_realloc(l->items, cap * sizeof(Val));
    l->cap = cap;
  }
  l->items[l->n++] = v;
}

// A list of a million items is 48 MB to fault in, 4 KB at a time; asking for 2 MB pages makes
// that a few dozen faults. Only a block glibc mapped on its own (size word 16 bytes in front,
// IS_MMAPPED set, the mapping starting there) is advised, and as a whole: advising part of a
// mapping would split it and make the next realloc copy instead of remapping.
static constexpr uint64_t HC_HUGE_ITEMS = uint64_t(4) << 20;
#if defined(__SANITIZE_ADDRESS__)
#define HC_OWN_MALLOC 0  // the sanitizer's allocator: no glibc header to read
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HC_OWN_MALLOC 0
#endif
#endif
#ifndef HC_OWN_MALLOC
#define HC_OWN_MALLOC 1
#endif
// The chunk starts two size words before items, and its size word is the second of them. Its low
// three bits are flags: value 2 is the mapped flag tested here, and the bits are masked off to
// give the length for madvise. The start must be 4096-aligned.
static void huge_pages(Val* items) {
  if (!HC_OWN_MALLOC) return;
  uintptr_t start = (uintptr_t)items - 2 * sizeof(size_t);
  size_t head;
  memcpy(&head, (const void*)(start + sizeof(size_t)), sizeof head);
  if ((start & 4095) != 0 || !(head & 2)) return;
  madvise((void*)start, head & ~(size_t)7, MADV_HUGEPAGE);  // a failure only leaves 4 KB pages
}

// Uses plain realloc so that running out of memory is reported rather than stopping. The hint is
// asked for once the array reaches HC_HUGE_ITEMS bytes; doubling from 8, that first happens at a
// room of 131072 items (6 MiB).
bool hcl_push_room(List* l) {
  if (l->n < l->cap) return true;
  uint64_t cap = l->cap ? l->cap * 2 : 8;
  Val* items = cap <= SIZE_MAX / sizeof(Val) ? (Val*)realloc(l->items, cap * sizeof(Val)) : nullptr;
  if (!items) return false;
  l->items = items;
  l->cap = cap;
  if (cap * sizeof(Val) >= HC_HUGE_ITEMS) huge_pages(items);
  return true;
}

// --- characters ----------------------------------------------------------------------------

static inline bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Counts bytes that are not continuation bytes (10xxxxxx). A stray continuation byte counts as
// nothing, and a lone lead byte counts as one character.
uint64_t hc_char_count(const char* bytes, uint64_t n) {
  uint64_t c = 0;
  for (uint64_t i = 0; i < n; i++) c += !is_cont((unsigned char)bytes[i]);
  return c;
}
// Byte offset of character q, or HC_NO_CHAR when q is at or past the count.
uint64_t hc_char_off(const char* bytes, uint64_t n, uint64_t q) {
  uint64_t c = 0;
  for (uint64_t i = 0; i < n; i++) {
    if (is_cont((unsigned char)bytes[i])) continue;
    if (c == q) return i;
    c++;
  }
  return HC_NO_CHAR;
}
// s must point into a string box: the count is computed once and cached in the header.
uint64_t hc_val_chars(const char* s, uint64_t n) {
  StrBox* b = str_box(s);
  if (b->cc == HC_NO_CHAR) b->cc = hc_char_count(s, n);
  return b->cc;
}
// Uses the memo of the last lookup (mq, mo). When every character is one byte, the answer is q. At
// or past the memo, it scans forward from there. When q is closer to the memo than to the start,
// it walks back; for example, memo 10 and q 8 give 2 < 8, so it steps back two characters.
// Otherwise it scans from byte 0. Each scan or walk stores q and its offset as the new memo.
uint64_t hc_val_char_off(const char* s, uint64_t n, uint64_t q) {
  uint64_t cc = hc_val_chars(s, n);
  if (q >= cc) return HC_NO_CHAR;
  if (cc == n) return q;
  StrBox* b = str_box(s);
  uint64_t c, i;
  if (q >= b->mq) {
    c = b->mq; i = b->mo;
  } else if (b->mq - q < q) {
    c = b->mq; i = b->mo;
    // Each step moves back over one lead byte and its continuation bytes; byte 0 stops the walk.
    while (c > q) {
      if (i > 0) i--;
      while (i > 0 && is_cont((unsigned char)s[i])) i--;
      c--;
    }
    b->mq = q; b->mo = i;
    return i;
  } else {
    c = 0; i = 0;
  }
  for (; i < n; i++) {
    if (is_cont((unsigned char)s[i])) continue;
    if (c == q) { b->mq = q; b->mo = i; return i; }
    c++;
  }
  return HC_NO_CHAR;
}
// One byte plus the continuation bytes after it, cut off at n.
uint64_t hc_char_span(const char* bytes, uint64_t n, uint64_t off) {
  uint64_t i = off + 1;
  while (i < n && is_cont((unsigned char)bytes[i])) i++;
  return i - off;
}
// Decodes the first character without range or overlong checks. A lone continuation byte, or a
// lead byte without enough continuation bytes after it, comes back as its own value. For example,
// with E2 80 94, need is 2 and cp goes 0x2, 0x80, 0x2014.
uint32_t hc_ord(const char* bytes, uint64_t n) {
  if (n == 0) return 0;
  unsigned char c0 = (unsigned char)bytes[0];
  if (c0 < 0x80) return c0;
  int need = c0 >= 0xF0 ? 3 : c0 >= 0xE0 ? 2 : c0 >= 0xC0 ? 1 : 0;
  if (need == 0 || n < (uint64_t)(1 + need)) return c0;
  uint32_t cp = c0 & (0x3F >> need);
  for (int i = 1; i <= need; i++) {
    unsigned char c = (unsigned char)bytes[i];
    if (!is_cont(c)) return c0;
    cp = (cp << 6) | (c & 0x3F);
  }
  return cp;
}
// Writes one to four bytes and returns the count, so out needs room for four. Surrogates are
// encoded like any other value. Anything at or above 0x110000 writes a single NUL and returns 1.
int hc_chr(uint32_t cp, char* out) {
  if (cp < 0x80) { out[0] = (char)cp; return 1; }
  if (cp < 0x800) { out[0] = (char)(0xC0 | cp >> 6); out[1] = (char)(0x80 | (cp & 0x3F)); return 2; }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | cp >> 12); out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp < 0x110000) {
    out[0] = (char)(0xF0 | cp >> 18); out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F)); out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
  }
  out[0] = 0;
  return 1;
}
