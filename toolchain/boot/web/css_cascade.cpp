// The cascade: for every node of a page's node list, the declarations that win among the browser's
// sheet, the page's sheets and the element's style attribute, with var() replaced. Everything but
// the answer is made at the start of a call and freed at its end.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "../hc_val.h"
#include "css_engine.h"

namespace {

struct CssBucket {
  int32_t* r;
  int32_t n, cap;
};

struct CssHit {
  int32_t origin, spec, order, block;
};

struct CssVars {
  const char** name;
  const char** value;
  int32_t n;
};

// The winners of one element: (name, value) in the order each name first got a value, with an
// index by name so that a sheet with many properties stays linear.
struct Winners {
  const char** name;
  const char** value;
  int32_t n, cap;
  int32_t* slot;  // entry index + 1, 0 free
  uint32_t nslot;
};

uint32_t bucket_of(const char* key, size_t n, int kind) { return css_fnv(key, n, 2166136261u ^ (uint32_t)kind) % CSS_HB; }

uint32_t name_hash(const char* name) { return css_fnv(name, strlen(name), 2166136261u); }

bool win_init(Winners* w) {
  *w = Winners{};
  w->cap = 32;
  w->nslot = 64;
  w->name = (const char**)malloc(sizeof(char*) * 32);
  w->value = (const char**)malloc(sizeof(char*) * 32);
  w->slot = (int32_t*)calloc(64, sizeof(int32_t));
  return w->name && w->value && w->slot;
}

void win_free(Winners* w) {
  free(w->name);
  free(w->value);
  free(w->slot);
}

void win_clear(Winners* w) {
  for (int32_t i = 0; i < w->n; i++) {
    uint32_t h = name_hash(w->name[i]) & (w->nslot - 1);
    while (w->slot[h]) {
      w->slot[h] = 0;
      h = (h + 1) & (w->nslot - 1);
    }
  }
  w->n = 0;
}

void win_put(Winners* w, const char* name, const char* value) {
  uint32_t hv = name_hash(name);
  uint32_t h = hv & (w->nslot - 1);
  for (; w->slot[h]; h = (h + 1) & (w->nslot - 1))
    if (css_eq(w->name[w->slot[h] - 1], name)) {
      w->value[w->slot[h] - 1] = value;
      return;
    }
  if (w->n == w->cap) {
    int32_t cap = w->cap * 2;
    auto* nm = (const char**)realloc(w->name, sizeof(char*) * (size_t)cap);
    if (nm) w->name = nm;
    auto* vl = (const char**)realloc(w->value, sizeof(char*) * (size_t)cap);
    if (vl) w->value = vl;
    uint32_t ns = w->nslot * 2;
    auto* sl = (int32_t*)calloc(ns, sizeof(int32_t));
    if (!nm || !vl || !sl) {
      free(sl);
      return;  // the table cannot grow: this declaration is dropped
    }
    for (int32_t i = 0; i < w->n; i++) {
      uint32_t q = name_hash(w->name[i]) & (ns - 1);
      while (sl[q]) q = (q + 1) & (ns - 1);
      sl[q] = i + 1;
    }
    free(w->slot);
    w->slot = sl;
    w->nslot = ns;
    w->cap = cap;
    h = hv & (ns - 1);
    while (w->slot[h]) h = (h + 1) & (w->nslot - 1);
  }
  w->name[w->n] = name;
  w->value[w->n] = value;
  w->slot[h] = ++w->n;
}

// A copy of the text without its comments; "/*/" does not close the comment it opens.
char* strip_comments(const char* t, size_t n, size_t* outn) {
  char* r = (char*)malloc(n + 1);
  if (!r) return nullptr;
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    if (i + 1 < n && t[i] == '/' && t[i + 1] == '*') {
      const char* e = (const char*)memmem(t + i + 2, n - i - 2, "*/", 2);
      i = e ? (size_t)(e - t) + 2 : n;
    } else {
      r[o++] = t[i++];
    }
  }
  r[o] = 0;
  *outn = o;
  return r;
}

// ---- var() ----

struct Subst {
  char* out;
  size_t n, cap;
  int calls;
  bool stop;  // memory ran out or a bound was reached: the text so far is the answer
};

void put(Subst* s, const char* p, size_t n) {
  if (s->stop) return;
  if (s->n + n > CSS_SUBST_MAX) {
    n = CSS_SUBST_MAX - s->n;
    s->stop = true;
  }
  if (s->n + n + 1 > s->cap) {
    size_t cap = s->cap;
    while (s->n + n + 1 > cap) cap *= 2;
    char* o = (char*)realloc(s->out, cap);
    if (!o) {
      s->stop = true;
      return;
    }
    s->out = o;
    s->cap = cap;
  }
  memcpy(s->out + s->n, p, n);
  s->n += n;
  s->out[s->n] = 0;
}

void trim(const char** p, size_t* n) {
  while (*n && css_sp((unsigned char)**p)) (*p)++, (*n)--;
  while (*n && css_sp((unsigned char)(*p)[*n - 1])) (*n)--;
}

// Whether a value uses var() of the given name: "var(", white space, the name, then the end,
// ",", ")" or white space.
bool names_itself(const char* v, const char* name, size_t nn) {
  size_t vn = strlen(v);
  for (const char* p = v; (p = (const char*)memmem(p, vn - (size_t)(p - v), "var(", 4)); p += 4) {
    const char* q = p + 4;
    while (*q && css_sp((unsigned char)*q)) q++;
    if (strncmp(q, name, nn)) continue;
    char c = q[nn];
    if (!c || c == ',' || c == ')' || css_sp((unsigned char)c)) return true;
  }
  return false;
}

const char* lookup(const CssVars* vars, const CssEl* els, int e, const char* name, size_t nn) {
  for (int x = e; x >= 0; x = els[x].parent)
    for (int32_t i = vars[x].n - 1; i >= 0; i--)
      if (strlen(vars[x].name[i]) == nn && !memcmp(vars[x].name[i], name, nn)) return vars[x].value[i];
  return nullptr;
}

void subst(Subst* s, const char* v, size_t vn, const CssVars* vars, const CssEl* els, int e, int depth) {
  size_t i = 0;
  while (i < vn && !s->stop) {
    const char* at = depth < 8 ? (const char*)memmem(v + i, vn - i, "var(", 4) : nullptr;
    if (!at) {
      put(s, v + i, vn - i);
      return;
    }
    size_t a = (size_t)(at - v);
    put(s, v + i, a - i);
    if (++s->calls > CSS_SUBST_CALLS) {
      s->stop = true;
      return;
    }
    int closed;
    size_t end = css_block_end(v, vn, a + 3, '(', ')', &closed);
    const char* in = v + a + 4;
    size_t inn = (closed ? end - 1 : end) - (a + 4);
    const char* comma = (const char*)memchr(in, ',', inn);
    const char* name = in;
    size_t nn = comma ? (size_t)(comma - in) : inn;
    trim(&name, &nn);
    const char* fb = nullptr;
    size_t fbn = 0;
    if (comma) {
      fb = comma + 1;
      fbn = inn - (size_t)(fb - in);
      trim(&fb, &fbn);
    }
    const char* found = lookup(vars, els, e, name, nn);
    if (found && names_itself(found, name, nn)) found = nullptr;
    if (found) subst(s, found, strlen(found), vars, els, e, depth + 1);
    else if (fb) subst(s, fb, fbn, vars, els, e, depth + 1);
    i = end;
  }
}

// ---- the element table ----

int32_t node_index(const Val* v) { return (int32_t)hc_num_i(as_num(v), -HC_IDX_MAX, HC_IDX_MAX); }

// Links each element to its nearest earlier and later siblings of the same name, through a table
// of the last element seen for each (parent, name).
bool link_same_type(CssEl* els, int32_t n) {
  uint64_t cap = 16;
  while (cap < 2 * (uint64_t)n) cap *= 2;
  int32_t* last = (int32_t*)malloc(sizeof(int32_t) * cap);
  if (!last) return false;
  memset(last, 0xff, sizeof(int32_t) * cap);
  for (int32_t i = 0; i < n; i++) {
    CssEl& el = els[i];
    if (!el.name || el.parent < 0) continue;
    uint64_t h = css_fnv(el.name, strlen(el.name), 2166136261u ^ ((uint32_t)el.parent * 2654435761u)) & (cap - 1);
    for (; last[h] >= 0; h = (h + 1) & (cap - 1)) {
      CssEl& o = els[last[h]];
      if (o.parent == el.parent && css_eq(o.name, el.name)) {
        el.prevt = last[h];
        o.nextt = i;
        break;
      }
    }
    last[h] = i;
  }
  free(last);
  return true;
}

bool build_elements(const List* nodes, CssEl* els, int32_t n) {
  int32_t* count = (int32_t*)calloc((size_t)n + 1, sizeof(int32_t));
  int32_t* last = (int32_t*)malloc(((size_t)n + 1) * sizeof(int32_t));
  if (!count || !last) {
    free(count);
    free(last);
    return false;
  }
  for (int32_t i = 0; i < n; i++) {
    CssEl& el = els[i];
    el = CssEl{n, nullptr, nullptr, nullptr, 0, -1, -1, 0, 1, 0, nullptr, -1, -1, ~0ull, nullptr};
    last[i] = -1;
    const Val& it = nodes->items[i];
    if (it.tag != V_LIST || !it.list || it.list->n < 6) continue;
    const Val* f = it.list->items;
    int32_t parent = node_index(&f[2]);
    el.end = node_index(&f[3]);
    if (f[0].tag != V_FLOAT || f[0].f != 1) continue;
    el.name = f[1].tag == V_STR && f[1].s ? f[1].s : "";
    el.attrs = f[4].tag == V_LIST ? f[4].list : nullptr;
    // A parent must be an earlier node; any other index (never written by the tree builder)
    // makes the element one without a parent, so no walk leaves the table or goes round.
    el.parent = parent >= 0 && parent < i ? parent : -1;
    el.id = css_attr(&el, "id");
    el.cls = css_attr(&el, "class");
    el.clsn = el.cls ? strlen(el.cls) : 0;
    if (!g_css_plain) {
      el.clsbits = 0;
      css_for_each_word(el.cls, el.clsn, [&](const char* w, size_t wn) {
        el.clsbits |= 1ull << (css_key_hash(w, wn, CS_CLASS) & 63);
        return true;
      });
    }
    if (el.parent >= 0) {
      el.prev = last[el.parent];
      el.sib = count[el.parent]++;
      last[el.parent] = i;
    }
  }
  for (int32_t i = 0; i < n; i++)
    if (els[i].name) els[i].nsib = els[i].parent >= 0 ? count[els[i].parent] : 1;
  free(count);
  free(last);
  return link_same_type(els, n);
}

bool bucket_add(CssBucket* b, int32_t r) {
  if (!css_grow(&b->r, b->n, &b->cap, 8)) return false;
  b->r[b->n++] = r;
  return true;
}

// The bucket a rule goes into: by the last id of its last compound, else its first class, else
// its first type name; CSS_HB for the universal bucket.
uint32_t rule_bucket(const CssSel* sel) {
  const CssCompound& c = sel->c[sel->n - 1];
  const CssSimple *id = nullptr, *cls = nullptr, *tag = nullptr;
  for (int32_t i = 0; i < c.n; i++) {
    const CssSimple* s = &c.s[i];
    if (s->kind == CS_ID) id = s;
    else if (s->kind == CS_CLASS && !cls) cls = s;
    else if (s->kind == CS_TAG && !tag) tag = s;
  }
  const CssSimple* k = id ? id : cls ? cls : tag;
  return k ? bucket_of(k->a, strlen(k->a), k->kind) : CSS_HB;
}

// ---- ancestor filter ----
// Each element carries a 256-bit filter of the names, ids and classes of all its ancestors
// (CssEl::anc): a selector needing an ancestor key the filter lacks is refused before any walk up
// the page, so a rule such as ".x div" does not cost every element a walk to the root.

struct AncFilter {
  uint64_t w[4];
};

// The filter of every element: its parent's, with the parent's own keys added.
void build_filters(CssEl* els, int32_t n, AncFilter* f) {
  for (int32_t i = 0; i < n; i++) {
    f[i] = AncFilter{};
    els[i].anc = f[i].w;
    int32_t p = els[i].parent;
    if (!els[i].name || p < 0) continue;
    f[i] = f[p];
    const CssEl& pe = els[p];
    if (!pe.name) continue;
    css_filter_add(f[i].w, css_key_hash(pe.name, strlen(pe.name), CS_TAG));
    if (pe.id) css_filter_add(f[i].w, css_key_hash(pe.id, strlen(pe.id), CS_ID));
    css_for_each_word(pe.cls, pe.clsn, [&](const char* w, size_t wn) {
      css_filter_add(f[i].w, css_key_hash(w, wn, CS_CLASS));
      return true;
    });
  }
}

// Whether any rule holds :not() or :is() (at its top level; nested ones lie inside those).
bool has_selector_lists(const CssSheet& sh) {
  for (int32_t r = 0; r < sh.nr; r++)
    for (int32_t k = 0; k < sh.rules[r].sel.n; k++)
      for (int32_t i = 0; i < sh.rules[r].sel.c[k].n; i++)
        if (sh.rules[r].sel.c[k].s[i].nsub) return true;
  return false;
}

struct Blocks {  // inline blocks kept until the end of the call
  CssBlock* b;
  int32_t n, cap;
};

Val empty_list() { return v_list(hcl_new(0)); }

Val pair(const char* name, const char* value, size_t vn) {
  List* p = hcl_new(2);
  hcl_push(p, v_str(name));
  hcl_push(p, v_strn(value, vn));
  return v_list(p);
}

}  // namespace

int g_css_plain = 0;

Val hct_css_cascade(const Val* nodes, const Val* sheets, double vw) {
  if (nodes->tag != V_LIST || sheets->tag != V_LIST || !nodes->list || !sheets->list) return empty_list();
  const List* nl = nodes->list;
  int32_t n = nl->n > (uint64_t)HC_IDX_MAX ? (int32_t)HC_IDX_MAX : (int32_t)nl->n;
  List* answer = hcl_new(n ? (uint64_t)n : 1);

  CssSheet sh{};
  sh.vw = vw;
  int place = 0;
  for (uint64_t i = 0; i < sheets->list->n; i++, place++) {
    const Val& s = sheets->list->items[i];
    if (s.tag != V_STR) continue;
    size_t cn;
    char* copy = strip_comments(s.s, s.slen, &cn);
    if (!copy) continue;
    css_add_rules(&sh, copy, cn, place == 0 ? 0 : 1);
    free(copy);
  }

  CssEl* els = (CssEl*)malloc(sizeof(CssEl) * ((size_t)n + 1));
  CssBucket* buckets = (CssBucket*)calloc(CSS_HB + 1, sizeof(CssBucket));
  CssVars* vars = (CssVars*)calloc((size_t)n + 1, sizeof(CssVars));
  // The rule last tried for each element: -1 at first, since element 0 is a real element.
  int32_t* seen = (int32_t*)malloc(sizeof(int32_t) * ((size_t)sh.nr + 1));
  AncFilter* filters = (AncFilter*)malloc(sizeof(AncFilter) * ((size_t)n + 1));
  int32_t hcap = 64, nh = 0;
  CssHit* hits = (CssHit*)malloc(sizeof(CssHit) * (size_t)hcap);
  Blocks kept{};
  bool ok = els && buckets && vars && seen && hits && filters && build_elements(nl, els, n);
  if (ok) {
    if (!g_css_plain) build_filters(els, n, filters);
    for (int32_t r = 0; r < sh.nr; r++) {
      seen[r] = -1;
      bucket_add(&buckets[rule_bucket(&sh.rules[r].sel)], r);  // a rule that does not fit is dropped
    }
  }
  Winners w{};
  bool win_ok = ok && win_init(&w);
  if (ok && !g_css_plain) {
    uint32_t cap = 0;
    if (has_selector_lists(sh))
      for (cap = 1024; cap < CSS_MEMO_CAP && cap < 8 * (uint64_t)n;) cap *= 2;
    int32_t nwalk = 0;
    for (int32_t r = 0; r < sh.nr; r++) nwalk = css_number_walks(&sh.rules[r].sel, nwalk);
    css_memo_begin(cap, nwalk, n);
  }
  for (int32_t e = 0; ok && e < n; e++) {
    const CssEl& el = els[e];
    if (!el.name || !win_ok) {
      hcl_push(answer, empty_list());
      continue;
    }
    // Candidate buckets: id, type, class words, universal.
    CssBucket* cand[64];
    int nc = 0;
    if (el.id) cand[nc++] = &buckets[bucket_of(el.id, strlen(el.id), CS_ID)];
    cand[nc++] = &buckets[bucket_of(el.name, strlen(el.name), CS_TAG)];
    css_for_each_word(el.cls, el.clsn, [&](const char* w, size_t wn) {
      if (nc == 62) return false;
      if (wn < 128) cand[nc++] = &buckets[bucket_of(w, wn, CS_CLASS)];
      return true;
    });
    cand[nc++] = &buckets[CSS_HB];
    nh = 0;
    for (int c = 0; c < nc; c++)
      for (int32_t j = 0; j < cand[c]->n; j++) {
        int32_t r = cand[c]->r[j];
        if (seen[r] == e) continue;
        seen[r] = e;
        const CssRule& rule = sh.rules[r];
        if (!css_sel_match(&rule.sel, rule.sel.n - 1, els, e)) continue;
        if (!css_grow(&hits, nh, &hcap, 64)) continue;  // the hits that do not fit are dropped
        hits[nh++] = CssHit{rule.origin, rule.sel.spec, rule.order, rule.block};
      }
    // Orders are unique, so any sort gives the one cascade order.
    std::sort(hits, hits + nh, [](const CssHit& a, const CssHit& b) {
      if (a.origin != b.origin) return a.origin < b.origin;
      if (a.spec != b.spec) return a.spec < b.spec;
      return a.order < b.order;
    });
    CssBlock in{};
    const char* style = css_attr(&el, "style");
    if (style) css_decls(&in, style, strlen(style));
    for (int pass = 0; pass < 2; pass++)
      for (int32_t h = 0; h <= nh; h++) {
        const CssBlock& b = h < nh ? sh.blocks[hits[h].block] : in;
        for (int32_t d = 0; d < b.n; d++)
          if (b.d[d].imp == pass) win_put(&w, b.d[d].name, b.d[d].value);
      }
    int32_t ncustom = 0;
    for (int32_t i = 0; i < w.n; i++) ncustom += w.name[i][0] == '-' && w.name[i][1] == '-';
    if (ncustom) {
      CssVars& v = vars[e];
      v.name = (const char**)malloc(sizeof(char*) * (size_t)ncustom);
      v.value = (const char**)malloc(sizeof(char*) * (size_t)ncustom);
      if (v.name && v.value) {
        for (int32_t i = 0; i < w.n; i++)
          if (w.name[i][0] == '-' && w.name[i][1] == '-') v.name[v.n] = w.name[i], v.value[v.n++] = w.value[i];
      }
    }
    List* entry = hcl_new(w.n ? (uint64_t)w.n : 1);
    for (int32_t i = 0; i < w.n; i++) {
      if (w.name[i][0] == '-' && w.name[i][1] == '-') continue;
      const char* val = w.value[i];
      if (strstr(val, "var(")) {
        Subst s{(char*)malloc(256), 0, 256, 0, false};
        if (s.out) {
          s.out[0] = 0;
          subst(&s, val, strlen(val), vars, els, e, 0);
          hcl_push(entry, pair(w.name[i], s.out, s.n));
          free(s.out);
          continue;
        }
      }
      hcl_push(entry, pair(w.name[i], val, strlen(val)));
    }
    hcl_push(answer, v_list(entry));
    win_clear(&w);  // now, while the names it holds (some in the inline block) are alive
    if (vars[e].n && in.n) {
      if (css_grow(&kept.b, kept.n, &kept.cap, 16)) {
        kept.b[kept.n++] = in;
        in = CssBlock{};
      } else {
        vars[e].n = 0;  // its texts go with the inline block
      }
    }
    css_block_free(&in);
  }
  while (answer->n < (uint64_t)n) hcl_push(answer, empty_list());

  css_memo_end();
  if (win_ok) win_free(&w);
  if (vars)
    for (int32_t i = 0; i < n; i++) {
      free(vars[i].name);
      free(vars[i].value);
    }
  for (int32_t i = 0; i < kept.n; i++) css_block_free(&kept.b[i]);
  free(kept.b);
  if (buckets)
    for (int i = 0; i <= CSS_HB; i++) free(buckets[i].r);
  free(buckets);
  free(els);
  free(vars);
  free(seen);
  free(filters);
  free(hits);
  css_sheet_free(&sh);
  return v_list(answer);
}
