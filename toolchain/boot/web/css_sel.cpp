// CSS selectors: reading a selector into compounds and combinators with its specificity, and
// matching it against one element of the page, right to left.
#include <cstdlib>
#include <cstring>

#include "../hc_val.h"
#include "css_engine.h"

namespace {

// Specificity saturates instead of overflowing: a selector of millions of ids stays the heaviest.
void add_spec(CssSel* sel, int64_t x) {
  int64_t v = (int64_t)sel->spec + x;
  sel->spec = v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

struct ParseCtx {
  int depth;  // :not()/:is() levels around this selector
  int deep;   // set when a nesting past CSS_NEST_MAX was met anywhere below the top
};

int parse_sel(const char* t, size_t n, CssSel* sel, ParseCtx* px);

bool name_byte(unsigned char c) {
  return c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c >= 0x80;
}

bool ident_start(unsigned char c) {
  return c == '-' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

CssSimple* add_simple(CssCompound* c) {
  if (!css_grow(&c->s, c->n, &c->cap, 4)) return nullptr;
  CssSimple* s = &c->s[c->n++];
  memset(s, 0, sizeof *s);
  return s;
}

void free_simple(CssSimple* s) {
  free(s->a);
  free(s->b);
  for (int32_t i = 0; i < s->nsub; i++) css_free_sel(&s->sub[i]);
  free(s->sub);
}

struct Pseudo {
  const char* name;
  int32_t code;
};
const Pseudo PSEUDOS[] = {
    {"first-child", CP_FIRST}, {"last-child", CP_LAST},        {"only-child", CP_ONLY},
    {"nth-child", CP_NTH},     {"nth-last-child", CP_NTHLAST}, {"first-of-type", CP_FIRSTTYPE},
    {"last-of-type", CP_LASTTYPE}, {"only-of-type", CP_ONLYTYPE}, {"root", CP_ROOT},
    {"link", CP_LINK},         {"any-link", CP_LINK},          {"empty", CP_EMPTY},
    {"checked", CP_CHECKED},   {"disabled", CP_DISABLED},      {"enabled", CP_ENABLED},
    {"not", CP_NOT},           {"is", CP_IS},                  {"where", CP_IS},
    {"matches", CP_IS},        {"-webkit-any", CP_IS},
};
const char* const PSEUDO_ELEMENTS[] = {"before", "after", "first-line", "first-letter", "placeholder",
                                       "selection", "marker", "backdrop", "-webkit-scrollbar"};

// Reads the selector list of :not()/:is() into s->sub; answers 0 when memory ran out.
int read_list(CssSimple* s, const char* t, size_t n, ParseCtx* px, int32_t* best) {
  *best = 0;
  size_t start = 0;
  long depth = 0;
  for (size_t i = 0; i <= n; i++) {
    if (i < n) {
      if (t[i] == '(') depth++;
      else if (t[i] == ')') depth--;
      if (t[i] != ',' || depth > 0) continue;
    }
    CssSel piece;
    int ok = parse_sel(t + start, i - start, &piece, px);
    start = i + 1;
    if (!ok || piece.bad) {
      css_free_sel(&piece);
      if (!ok) return 0;
      continue;
    }
    auto* sub = (CssSel*)realloc(s->sub, sizeof(CssSel) * (size_t)(s->nsub + 1));
    if (!sub) {
      css_free_sel(&piece);
      return 0;
    }
    s->sub = sub;
    s->sub[s->nsub++] = piece;
    if (piece.spec > *best) *best = piece.spec;
  }
  return 1;
}

// Reads one attribute test from the bytes between its brackets.
int read_attr(CssSimple* s, const char* t, size_t n) {
  s->kind = CS_ATTR;
  size_t q = 0;
  while (q < n && !strchr("=~|^$*", t[q])) q++;
  s->a = css_dup(t, q, 1);
  if (!s->a) return 0;
  if (q == n) return 1;
  s->op = (unsigned char)t[q];
  size_t vs = q + (t[q] == '=' ? 1 : 2);
  if (vs > n) vs = n;
  const char* v = t + vs;
  size_t vn = n - vs;
  while (vn && css_sp((unsigned char)*v)) v++, vn--;
  while (vn && css_sp((unsigned char)v[vn - 1])) vn--;
  if (vn > 2 && (v[vn - 1] == 'i' || v[vn - 1] == 'I') && css_sp((unsigned char)v[vn - 2])) {
    s->ci = 1;
    vn -= 2;
    while (vn && css_sp((unsigned char)v[vn - 1])) vn--;
  }
  if (vn && (v[0] == '"' || v[0] == '\'')) {
    v++, vn--;
    if (vn) vn--;
  }
  s->b = css_dup(v, vn, 0);
  return s->b != nullptr;
}

// Reads one compound at *pos; answers 0 when memory ran out.
int read_compound(const char* t, size_t n, size_t* pos, CssSel* sel, CssCompound* c, ParseCtx* px) {
  size_t p = *pos;
  while (p < n && !sel->bad) {
    unsigned char ch = (unsigned char)t[p];
    if (css_sp(ch) || ch == '>' || ch == '+' || ch == '~' || ch == ',') break;
    if (ch == '*') {
      CssSimple* s = add_simple(c);
      if (!s) return 0;
      s->kind = CS_UNIV;
      p++;
    } else if (ch == '.' || ch == '#') {
      size_t b = ++p;
      while (p < n) {
        if (t[p] == '\\') p = p + 1 < n ? p + 2 : p + 1;
        else if (name_byte((unsigned char)t[p])) p++;
        else break;
      }
      CssSimple* s = add_simple(c);
      if (!s) return 0;
      s->kind = ch == '.' ? CS_CLASS : CS_ID;
      s->a = (char*)malloc(p - b + 1);
      if (!s->a) return 0;
      memcpy(s->a, t + b, p - b);
      s->a[p - b] = 0;
      s->key = css_key_hash(s->a, p - b, s->kind);
      add_spec(sel, ch == '.' ? 100 : 10000);
    } else if (ch == '[') {
      int closed;
      size_t e = css_block_end(t, n, p, '[', ']', &closed);
      CssSimple* s = add_simple(c);
      if (!s || !read_attr(s, t + p + 1, (closed ? e - 1 : e) - (p + 1))) return 0;
      add_spec(sel, 100);
      p = e;
    } else if (ch == ':') {
      p++;
      if (p < n && t[p] == ':') {
        sel->bad = 1;
        break;
      }
      size_t b = p;
      while (p < n && (t[p] == '-' || ((unsigned char)t[p] < 0x80 && t[p] != '_' && name_byte((unsigned char)t[p])))) p++;
      char name[32];
      size_t nl = p - b < 31 ? p - b : 31;
      for (size_t i = 0; i < nl; i++) name[i] = css_low(t[b + i]);
      name[nl] = 0;
      const char* arg = t + p;
      size_t an = 0;
      if (p < n && t[p] == '(') {
        int closed;
        size_t e = css_block_end(t, n, p, '(', ')', &closed);
        arg = t + p + 1;
        an = (closed ? e - 1 : e) - (p + 1);
        p = e;
      }
      for (const char* pe : PSEUDO_ELEMENTS)
        if (!strcmp(name, pe)) sel->bad = 1;
      if (sel->bad) break;
      int32_t code = CP_NEVER;
      for (const Pseudo& ps : PSEUDOS)
        if (!strcmp(name, ps.name)) code = ps.code;
      CssSimple* s = add_simple(c);
      if (!s) return 0;
      s->kind = CS_PSEUDO;
      s->op = code;
      if (code == CP_NTH || code == CP_NTHLAST) {
        for (size_t i = 0; i + 3 < an; i++)
          if (arg[i] == ' ' && arg[i + 1] == 'o' && arg[i + 2] == 'f') {
            an = i;
            break;
          }
        css_anb(arg, an, &s->an, &s->bn);
      }
      if (code == CP_NOT || code == CP_IS) {
        if (px->depth + 1 >= CSS_NEST_MAX) {
          px->deep = 1;
          sel->bad = 1;
          break;
        }
        px->depth++;
        int32_t best;
        int ok = read_list(s, arg, an, px, &best);
        px->depth--;
        if (!ok) return 0;
        if (px->deep) {
          sel->bad = 1;
          break;
        }
        if (strcmp(name, "where")) add_spec(sel, best);
        if (code == CP_IS && s->nsub == 0) s->op = CP_NEVER;
      } else {
        add_spec(sel, 100);
      }
    } else if (ident_start(ch)) {
      size_t b = p;
      while (p < n && name_byte((unsigned char)t[p])) p++;
      CssSimple* s = add_simple(c);
      if (!s) return 0;
      s->kind = CS_TAG;
      s->a = (char*)malloc(p - b + 1);
      if (!s->a) return 0;
      for (size_t i = b; i < p; i++) s->a[i - b] = css_low(t[i]);
      s->a[p - b] = 0;
      add_spec(sel, 1);
    } else {
      sel->bad = 1;
      p++;
    }
  }
  *pos = p;
  return 1;
}

// The keys of the compounds left of the last one, up to the first sibling combinator.
void ancestor_keys(CssSel* sel) {
  for (int32_t k = sel->n - 1; k > 0 && sel->nakey < CSS_ANC_KEYS; k--) {
    if (sel->c[k].comb != 1 && sel->c[k].comb != 2) break;
    const CssCompound& c = sel->c[k - 1];
    for (int32_t i = 0; i < c.n && sel->nakey < CSS_ANC_KEYS; i++) {
      const CssSimple& s = c.s[i];
      if (s.kind == CS_TAG || s.kind == CS_ID || s.kind == CS_CLASS)
        sel->akey[sel->nakey++] = css_key_hash(s.a, strlen(s.a), s.kind);
    }
  }
}

bool filter_has(const uint64_t* f, uint32_t h) {
  return (f[(h >> 6) & 3] >> (h & 63) & 1) && (f[(h >> 14) & 3] >> ((h >> 8) & 63) & 1);
}

int parse_sel(const char* t, size_t n, CssSel* sel, ParseCtx* px) {
  memset(sel, 0, sizeof *sel);
  size_t p = 0;
  int pending = 0;
  while (p < n && !sel->bad) {
    bool ws = false;
    while (p < n && css_sp((unsigned char)t[p])) p++, ws = true;
    if (p >= n) break;
    char ch = t[p];
    if (ch == '>' || ch == '+' || ch == '~') {
      pending = ch == '>' ? 2 : ch == '+' ? 3 : 4;
      p++;
      continue;
    }
    if (ws && sel->n > 0 && !pending) pending = 1;
    if (sel->n == CSS_COMPOUND_MAX) {
      sel->bad = 1;
      break;
    }
    if (!css_grow(&sel->c, sel->n, &sel->cap, 4)) return 0;
    CssCompound* c = &sel->c[sel->n++];
    memset(c, 0, sizeof *c);
    c->comb = sel->n == 1 ? 0 : pending ? pending : 1;
    pending = 0;
    size_t before = p;
    if (!read_compound(t, n, &p, sel, c, px)) return 0;
    if (p == before) sel->bad = 1;
  }
  if (sel->n == 0) sel->bad = 1;
  if (!sel->bad) ancestor_keys(sel);
  return 1;
}

// ---- matching ----

bool has_word(const char* list, size_t n, const char* w) {
  size_t wl = strlen(w);
  bool found = false;
  if (wl)
    css_for_each_word(list, n, [&](const char* x, size_t xn) {
      found = xn == wl && !memcmp(x, w, wl);
      return !found;
    });
  return found;
}

bool ieq_bytes(const char* a, const char* b, size_t n, bool ci) {
  if (!ci) return !memcmp(a, b, n);
  for (size_t i = 0; i < n; i++)
    if (css_low(a[i]) != css_low(b[i])) return false;
  return true;
}

bool attr_test(const CssSimple* s, const char* v) {
  if (!s->op) return true;
  size_t vn = strlen(v), bn = strlen(s->b);
  switch (s->op) {
    case '=': return vn == bn && ieq_bytes(v, s->b, bn, s->ci);
    case '~': return has_word(v, vn, s->b);
    case '|':
      return (vn == bn && ieq_bytes(v, s->b, bn, s->ci)) || (vn > bn && v[bn] == '-' && !memcmp(v, s->b, bn));
    case '^': return bn && vn >= bn && !memcmp(v, s->b, bn);
    case '$': return bn && vn >= bn && !memcmp(v + vn - bn, s->b, bn);
    case '*': return bn && vn >= bn && memmem(v, vn, s->b, bn) != nullptr;
  }
  return false;
}

bool later_same_type(const CssEl* els, int e) { return els[e].nextt >= 0; }

bool earlier_same_type(const CssEl* els, int e) { return els[e].prevt >= 0; }

bool nth(int64_t pos, int64_t a, int64_t b) {
  if (a == 0) return pos == b;
  int64_t d = pos - b;
  return d % a == 0 && d / a >= 0;
}

// Results of :not()/:is() arguments at elements, kept for one cascade call: an argument with
// combinators tried at every ancestor of every element would otherwise be matched afresh each
// time, and nested ones multiply that by the page's depth at every level.
struct Memo {
  const CssSel** sel;
  int32_t* el;
  uint8_t* val;
  uint32_t cap, n;
};
Memo g_memo;

uint32_t memo_slot(const CssSel* sel, int e) {
  uint64_t h = ((uint64_t)(uintptr_t)sel * 0x9E3779B97F4A7C15ull) ^ ((uint64_t)(uint32_t)e * 0xC2B2AE3D27D4EB4Full);
  return (uint32_t)(h >> 32) & (g_memo.cap - 1);
}

bool simple_match(const CssSimple* s, const CssEl* els, int e);

// Whether element e passes every simple selector of the compound.
bool compound_match(const CssCompound& c, const CssEl* els, int e) {
  if (!els[e].name) return false;
  for (int32_t i = 0; i < c.n; i++)
    if (!simple_match(&c.s[i], els, e)) return false;
  return true;
}

// An argument of one compound is matched afresh: that costs less than looking it up (selector
// lists inside it are remembered on their own).
bool sub_match(const CssSel* sel, const CssEl* els, int e) {
  if (sel->n == 1) return compound_match(sel->c[0], els, e);
  if (!g_memo.cap) return css_sel_match(sel, sel->n - 1, els, e);
  uint32_t h = memo_slot(sel, e);
  for (; g_memo.sel[h]; h = (h + 1) & (g_memo.cap - 1))
    if (g_memo.sel[h] == sel && g_memo.el[h] == e) return g_memo.val[h];
  bool r = css_sel_match(sel, sel->n - 1, els, e);
  // The matching above may have filled the slot found before it: look again.
  h = memo_slot(sel, e);
  while (g_memo.sel[h]) h = (h + 1) & (g_memo.cap - 1);
  if (g_memo.n < g_memo.cap / 4 * 3) {  // a full table stops remembering, never answering
    g_memo.sel[h] = sel;
    g_memo.el[h] = e;
    g_memo.val[h] = r;
    g_memo.n++;
  }
  return r;
}

bool simple_match(const CssSimple* s, const CssEl* els, int e) {
  const CssEl& el = els[e];
  switch (s->kind) {
    case CS_UNIV: return true;
    case CS_TAG: return css_eq(s->a, el.name);
    case CS_ID: return el.id && css_eq(el.id, s->a);
    case CS_CLASS: return el.cls && (el.clsbits >> (s->key & 63) & 1) && has_word(el.cls, el.clsn, s->a);
    case CS_ATTR: {
      const char* v = css_attr(&el, s->a);
      return v && attr_test(s, v);
    }
    case CS_PSEUDO: break;
    default: return false;
  }
  switch (s->op) {
    case CP_FIRST: return el.sib == 0;
    case CP_LAST: return el.sib == el.nsib - 1;
    case CP_ONLY: return el.nsib == 1;
    case CP_NTH: return nth(el.sib + 1, s->an, s->bn);
    case CP_NTHLAST: return nth(el.nsib - el.sib, s->an, s->bn);
    case CP_FIRSTTYPE: return !earlier_same_type(els, e);
    case CP_LASTTYPE: return !later_same_type(els, e);
    case CP_ONLYTYPE: return !earlier_same_type(els, e) && !later_same_type(els, e);
    case CP_ROOT: return el.parent < 0 || css_eq(el.name, "html");
    case CP_LINK: return (css_eq(el.name, "a") || css_eq(el.name, "area")) && css_attr(&el, "href");
    case CP_EMPTY: return el.end <= e + 1;
    case CP_CHECKED: return css_attr(&el, "checked") || css_attr(&el, "selected");
    case CP_DISABLED: return css_attr(&el, "disabled") != nullptr;
    case CP_ENABLED:
      return !css_attr(&el, "disabled") && (css_eq(el.name, "input") || css_eq(el.name, "button") ||
                                            css_eq(el.name, "select") || css_eq(el.name, "textarea"));
    case CP_NOT:
      for (int32_t i = 0; i < s->nsub; i++)
        if (sub_match(&s->sub[i], els, e)) return false;
      return true;
    case CP_IS:
      for (int32_t i = 0; i < s->nsub; i++)
        if (sub_match(&s->sub[i], els, e)) return true;
      return false;
  }
  return false;
}

// Outcomes of matching compounds k..0 at an element. Besides a match, a failure says how far the
// caller may give up: the same element's later siblings could still match (NO_SIB), only a
// candidate reached through a closer descendant combinator could (NO_DESC), or nothing further up
// can (NO_ALL). Giving up there is exact and keeps matching linear in the page's depth instead of
// exponential in the number of descendant combinators.
enum Outcome { M_YES, M_NO_SIB, M_NO_DESC, M_NO_ALL };

// Walk tables: for a descendant or later-sibling compound k, the outcome of its walk from each
// element x (compounds k-1..0 tried at x, then at x's parent or previous sibling, and so on until
// one answers for the whole walk), two bits per element: 0 not known yet, else outcome + 1 (a
// walk never ends in NO_SIB, so YES, NO_DESC and NO_ALL fit). The walk from an element is the
// walk from its parent or previous sibling, so every element is walked once per compound: without
// the tables, `.a ~ p` over a list of n siblings costs n^2/2 tries, and `.a div` in a tree n deep
// the same.
struct WalkMemo {
  uint8_t** t;  // one table per numbered compound, handed out on its first walk
  int32_t n;
  uint8_t* room;  // made zeroed before matching (pages the system gives only when touched)
  size_t per, used, size;  // bytes of a table, handed out, made; past `size` walks are not remembered
};
WalkMemo g_walk;

uint8_t* walk_table(int32_t walk) {
  if (walk <= 0 || walk > g_walk.n) return nullptr;
  uint8_t*& t = g_walk.t[walk - 1];
  if (!t && g_walk.size - g_walk.used >= g_walk.per) {
    t = g_walk.room + g_walk.used;
    g_walk.used += g_walk.per;
  }
  return t;
}

int memo_get(const uint8_t* t, int x) { return t[x >> 2] >> (x & 3) * 2 & 3; }

void memo_set(uint8_t* t, int x, int v) {
  int sh = (x & 3) * 2;
  t[x >> 2] = (uint8_t)((t[x >> 2] & ~(3 << sh)) | v << sh);
}

Outcome match_from(const CssSel* sel, int k, const CssEl* els, int e);

// The walk of compound k's combinator from x: compounds k-1..0 are tried at x, then further up
// (descendant) or back (later sibling), until a try answers for the whole walk.
Outcome walk_from(const CssSel* sel, int k, const CssEl* els, int x, bool up) {
  Outcome none = up ? M_NO_ALL : M_NO_DESC, r = none;
  uint8_t* t = walk_table(sel->c[k].walk);
  int y = x;
  for (; y >= 0; y = up ? els[y].parent : els[y].prev) {
    int known = t ? memo_get(t, y) : 0;
    if (known) {
      r = (Outcome)(known == 1 ? M_YES : known == 2 ? M_NO_DESC : M_NO_ALL);
      break;
    }
    r = match_from(sel, k - 1, els, y);
    // Up, a closer candidate may still match where this one's left part failed; back along the
    // siblings, every other sibling shares the ancestors that failed.
    if (r == M_YES || r == M_NO_ALL || (!up && r == M_NO_DESC)) break;
  }
  if (y < 0) r = none;
  if (t) {
    int v = r == M_YES ? 1 : r == M_NO_DESC ? 2 : 3;
    for (int z = x; z >= 0 && z != y; z = up ? els[z].parent : els[z].prev) memo_set(t, z, v);
    if (y >= 0) memo_set(t, y, v);
  }
  return r;
}

Outcome match_from(const CssSel* sel, int k, const CssEl* els, int e) {
  const CssCompound& c = sel->c[k];
  if (!compound_match(c, els, e)) return M_NO_SIB;
  if (k == 0) return M_YES;
  switch (c.comb) {
    case 2: {  // child
      int x = els[e].parent;
      if (x < 0) return M_NO_ALL;
      Outcome r = match_from(sel, k - 1, els, x);
      return r == M_YES || r == M_NO_ALL ? r : M_NO_DESC;
    }
    case 3: {  // next sibling
      int x = els[e].prev;
      return x < 0 ? M_NO_DESC : match_from(sel, k - 1, els, x);
    }
    case 4: return walk_from(sel, k, els, els[e].prev, false);
    default: return walk_from(sel, k, els, els[e].parent, true);
  }
}

}  // namespace

int css_parse_sel(const char* t, size_t n, CssSel* sel) {
  ParseCtx px{0, 0};
  return parse_sel(t, n, sel, &px);
}

void css_free_sel(CssSel* sel) {
  for (int32_t i = 0; i < sel->n; i++) {
    for (int32_t j = 0; j < sel->c[i].n; j++) free_simple(&sel->c[i].s[j]);
    free(sel->c[i].s);
  }
  free(sel->c);
  memset(sel, 0, sizeof *sel);
}

int32_t css_number_walks(CssSel* sel, int32_t next) {
  for (int32_t k = 0; k < sel->n; k++) {
    CssCompound& c = sel->c[k];
    c.walk = k > 0 && (c.comb == 1 || c.comb == 4) ? ++next : 0;
    for (int32_t i = 0; i < c.n; i++)
      for (int32_t j = 0; j < c.s[i].nsub; j++) next = css_number_walks(&c.s[i].sub[j], next);
  }
  return next;
}

// Without memory for a table, what it would hold is matched afresh.
void css_memo_begin(uint32_t cap, int32_t nwalk, int32_t nel) {
  css_memo_end();
  if (cap) {
    g_memo.sel = (const CssSel**)calloc(cap, sizeof(CssSel*));
    g_memo.el = (int32_t*)malloc(sizeof(int32_t) * cap);
    g_memo.val = (uint8_t*)malloc(cap);
    if (g_memo.sel && g_memo.el && g_memo.val) g_memo.cap = cap;
  }
  if (nwalk > 0 && nel > 0) {
    g_walk.per = ((size_t)nel + 3) / 4;
    g_walk.size = g_walk.per * (size_t)nwalk;
    if (g_walk.size > CSS_WALK_MEMO_MAX) g_walk.size = CSS_WALK_MEMO_MAX;
    g_walk.t = (uint8_t**)calloc((size_t)nwalk, sizeof(uint8_t*));
    for (; g_walk.t && g_walk.size >= g_walk.per; g_walk.size /= 2)  // less room, fewer tables
      if ((g_walk.room = (uint8_t*)calloc(g_walk.size, 1))) break;
    if (g_walk.t && g_walk.room) g_walk.n = nwalk;
  }
}

void css_memo_end() {
  free(g_memo.sel);
  free(g_memo.el);
  free(g_memo.val);
  g_memo = Memo{};
  free(g_walk.t);
  free(g_walk.room);
  g_walk = WalkMemo{};
}

uint32_t css_key_hash(const char* t, size_t n, int kind) {
  return css_fnv(t, n, 2166136261u ^ (uint32_t)kind * 0x9E3779B9u);
}

void css_filter_add(uint64_t* f, uint32_t h) {
  f[(h >> 6) & 3] |= 1ull << (h & 63);
  f[(h >> 14) & 3] |= 1ull << ((h >> 8) & 63);
}

int css_sel_match(const CssSel* sel, int k, const CssEl* els, int e) {
  if (e < 0 || k < 0 || k >= sel->n) return 0;
  if (els[e].anc && k == sel->n - 1)
    for (int32_t i = 0; i < sel->nakey; i++)
      if (!filter_has(els[e].anc, sel->akey[i])) return 0;
  return match_from(sel, k, els, e) == M_YES;
}

const char* css_attr(const CssEl* el, const char* name) {
  if (!el->attrs) return nullptr;
  size_t nl = strlen(name);
  for (uint64_t i = 0; i < el->attrs->n; i++) {
    const Val& it = el->attrs->items[i];
    if (it.tag != V_LIST || !it.list || it.list->n < 2) continue;
    const Val& k = it.list->items[0];
    if (k.tag != V_STR || k.slen != nl || memcmp(k.s, name, nl)) continue;
    const Val& v = it.list->items[1];
    return v.tag == V_STR ? v.s : "";
  }
  return nullptr;
}

void css_anb(const char* t, size_t n, int32_t* a, int32_t* b) {
  while (n && css_sp((unsigned char)*t)) t++, n--;
  while (n && css_sp((unsigned char)t[n - 1])) n--;
  auto clamp = [](double x) -> int32_t {
    if (x != x) return 0;
    if (x > 1e9) return 1000000000;
    if (x < -1e9) return -1000000000;
    return (int32_t)x;
  };
  size_t used;
  *a = 0, *b = 0;
  if (css_ieq(t, n, "odd")) {
    *a = 2, *b = 1;
    return;
  }
  if (css_ieq(t, n, "even")) {
    *a = 2;
    return;
  }
  size_t p = 0;
  while (p < n && t[p] != 'n' && t[p] != 'N') p++;
  if (p == n) {
    *b = clamp(css_num(t, n, &used));
    return;
  }
  if (p == 0) *a = 1;
  else if (p == 1 && t[0] == '-') *a = -1;
  else if (p == 1 && t[0] == '+') *a = 1;
  else *a = clamp(css_num(t, p, &used));
  size_t i = p + 1;
  while (i < n && css_sp((unsigned char)t[i])) i++;
  bool neg = false;
  if (i < n) neg = t[i++] == '-';
  while (i < n && css_sp((unsigned char)t[i])) i++;
  *b = clamp(css_num(t + i, n - i, &used));
  if (neg) *b = -*b;
}
