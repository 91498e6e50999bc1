// The CSS engine of the floor: style sheets and declarations (css_sheet.cpp), selectors
// (css_sel.cpp), the shared text routines (css_text.cpp) and the cascade (css_cascade.cpp).
// Records are counted arrays that double when full; every text is a NUL-terminated copy owned by
// the record holding it. Plain bytes throughout: white space is space, tab, LF, CR and FF, and
// case folding is ASCII only. Nothing here prints or faults; what cannot be read is passed over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct Val;
struct List;

// Limits that keep hostile sheets from exhausting the stack or the machine.
constexpr int CSS_NEST_MAX = 32;       // :not()/:is() nesting; deeper selectors are bad
constexpr int CSS_COMPOUND_MAX = 256;  // compounds in one selector; more makes it bad
constexpr int CSS_AT_NEST_MAX = 32;    // nested @media/@supports blocks; deeper ones are passed over
constexpr size_t CSS_SUBST_MAX = 1 << 20;   // bytes of one value after var() replacement
constexpr int CSS_SUBST_CALLS = 4096;       // var() calls replaced for one value
constexpr int CSS_HB = 4096;                // keyed rule buckets
constexpr uint32_t CSS_MEMO_CAP = 1 << 20;  // remembered :not()/:is() results of one cascade
constexpr size_t CSS_WALK_MEMO_MAX = (size_t)256 << 20;  // room for remembered walks of one cascade

// Room for one more entry in the counted array *a of n entries: doubles *cap when full (to
// `first` from nothing); false, leaving the array as it was, when no memory can be had.
template <class T>
bool css_grow(T** a, int32_t n, int32_t* cap, int32_t first) {
  if (n < *cap) return true;
  int32_t c = *cap ? *cap * 2 : first;
  if (c <= 0) return false;
  T* p = (T*)realloc(*a, sizeof(T) * (size_t)c);
  if (!p) return false;
  *a = p;
  *cap = c;
  return true;
}

// ---- shared text routines ----
inline bool css_sp(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// Calls fn(word, length) for each word of the text, split at white space, while it answers true.
template <class F>
void css_for_each_word(const char* t, size_t n, F fn) {
  for (size_t i = 0; i < n;) {
    while (i < n && css_sp((unsigned char)t[i])) i++;
    size_t b = i;
    while (i < n && !css_sp((unsigned char)t[i])) i++;
    if (i > b && !fn(t + b, i - b)) return;
  }
}
inline char css_low(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }
// FNV-1a over n bytes, from h (2166136261 for the plain hash; callers mix a kind into it).
inline uint32_t css_fnv(const char* s, size_t n, uint32_t h) {
  for (size_t i = 0; i < n; i++) h = (h ^ (unsigned char)s[i]) * 16777619u;
  return h;
}
char* css_dup(const char* t, size_t n, int lower);
int css_eq(const char* a, const char* b);
int css_ieq(const char* t, size_t n, const char* word);
size_t css_match_end(const char* t, size_t n, size_t p, char open, char close);
// css_match_end that also says whether the block was closed (closed 0: it ran to the end).
size_t css_block_end(const char* t, size_t n, size_t p, char open, char close, int* closed);
double css_num(const char* t, size_t n, size_t* used);

// ---- selectors ----
enum { CS_TAG = 1, CS_UNIV = 2, CS_CLASS = 3, CS_ID = 4, CS_ATTR = 5, CS_PSEUDO = 6 };
enum {
  CP_FIRST = 1, CP_LAST, CP_ONLY, CP_NTH, CP_NTHLAST, CP_FIRSTTYPE, CP_LASTTYPE, CP_ROOT, CP_LINK,
  CP_EMPTY, CP_CHECKED, CP_DISABLED, CP_ENABLED, CP_NOT, CP_IS, CP_NEVER, CP_ONLYTYPE
};

struct CssSel;

struct CssSimple {
  int32_t kind;
  char* a;
  char* b;
  int32_t op;
  int32_t ci;
  int32_t an, bn;
  CssSel* sub;
  int32_t nsub;
  uint32_t key;  // a class: css_key_hash of its name, for CssEl::clsbits
};

struct CssCompound {
  CssSimple* s;
  int32_t n, cap;
  int32_t comb;  // 0 first, 1 descendant, 2 child, 3 next sibling, 4 later sibling
  int32_t walk;  // descendant and later-sibling compounds: 1 + the number of their walk table
};

constexpr int CSS_ANC_KEYS = 4;  // ancestor keys kept per selector

struct CssSel {
  CssCompound* c;
  int32_t n, cap;
  int32_t spec;
  int32_t bad;
  // Names, ids and classes that some ancestor of a matching element must have (those of the
  // compounds reached from the last one through child and descendant combinators alone), as
  // css_key_hash values, for the ancestor filter of CssEl::anc.
  uint32_t akey[CSS_ANC_KEYS];
  int32_t nakey;
};

struct CssEl {
  int32_t n;
  const char* name;  // none: not an element
  const char* id;
  const char* cls;
  size_t clsn;
  int32_t parent, prev, sib, nsib, end;
  const List* attrs;
  // The previous and the next element child of the same parent with the same name, -1 for none
  // (always -1 without a parent): of-type tests in constant time, however long the sibling list.
  int32_t prevt, nextt;
  // One bit (css_key_hash & 63) for each of its class words, all 64 when not made: a class whose
  // bit is clear is not among them.
  uint64_t clsbits;
  // 256 bits: every ancestor's name, id and classes, two bits for each css_key_hash; none when
  // not made. A selector whose ancestor keys are not all in it cannot match the element.
  const uint64_t* anc;
};

uint32_t css_key_hash(const char* t, size_t n, int kind);  // kind CS_TAG, CS_ID or CS_CLASS
void css_filter_add(uint64_t* filter, uint32_t key);
int css_parse_sel(const char* t, size_t n, CssSel* sel);
void css_free_sel(CssSel* sel);
int css_sel_match(const CssSel* sel, int k, const CssEl* els, int e);
const char* css_attr(const CssEl* el, const char* name);
void css_anb(const char* t, size_t n, int32_t* a, int32_t* b);
// Numbers the descendant and later-sibling compounds of sel (those inside :not()/:is() too)
// from next + 1 on, for the walk tables; answers the last number given.
int32_t css_number_walks(CssSel* sel, int32_t next);
// Remembered results for one element table of nel elements, made before matching and dropped
// after: a table of :not()/:is() argument results (cap a power of two, 0 for none) and nwalk walk
// tables, the outcome of each numbered compound's walk up or back from each element. Without
// them every argument and every walk is matched afresh, with the same answers.
void css_memo_begin(uint32_t cap, int32_t nwalk, int32_t nel);
void css_memo_end();

// ---- sheets and declarations ----
struct CssDecl {
  char* name;
  char* value;
  int32_t imp;
};

struct CssBlock {
  CssDecl* d;
  int32_t n, cap;
};

struct CssRule {
  CssSel sel;
  int32_t block, order, origin;
};

struct CssSheet {
  CssBlock* blocks;
  int32_t nb, cb;
  CssRule* rules;
  int32_t nr, cr;
  int32_t order;
  double vw;
};

extern int g_css_dark;  // 1: pages are told the user prefers dark; 0: light
// 1 makes the cascade match by the plain walk alone: no ancestor filter, nothing remembered.
// For the tests that compare the two; 0 otherwise.
extern int g_css_plain;

void css_add_rules(CssSheet* sh, const char* t, size_t n, int origin);
void css_decls(CssBlock* b, const char* t, size_t n);
void css_block_add(CssBlock* b, const char* name, size_t nn, const char* val, size_t vn, int imp);
void css_block_free(CssBlock* b);
void css_sheet_free(CssSheet* sh);
int css_is_colorword(const char* w, size_t n);
int css_media(const char* t, size_t n, double vw);

// ---- the cascade ----
// nodes and sheets are borrowed floor values; the answer is a new owned list.
Val hct_css_cascade(const Val* nodes, const Val* sheets, double vw);
