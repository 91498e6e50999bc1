// Document nodes, their script objects and methods, the selector matcher, the node properties
// (text, markup, style, class list) and document.write.
#include "js_dom.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "../bi_text.h"
#include "../hc_text.h"
#include "../hc_val.h"

namespace {

// Only object values can carry a node: anything else gives nullptr, and for an object the result
// is whatever its dom field holds, which callers test for null.
inline JDom* node_of(JVal v) { return v.t == JO ? v.u.o->dom : nullptr; }
inline bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
// Compares a length-counted key with a NUL-terminated word, so the key "idx" (3 bytes) never
// equals "id"; lengths must agree before the bytes are compared.
inline bool kis(const char* k, size_t kn, const char* w) { return std::strlen(w) == kn && std::memcmp(k, w, kn) == 0; }

// Makes room for one more item: capacity doubles, starting at 4 (4 -> 8 -> 16), and the first n
// items are copied into the new block. On allocation failure it returns false and leaves items and
// cap as they were, so callers must not store the new item.
template <class T>
bool grow(JCtx* c, T*& items, int32_t n, int32_t& cap) {
  if (n < cap) return true;
  int32_t nc = cap ? cap * 2 : 4;
  T* ni = static_cast<T*>(js_alloc_raw(&c->A, sizeof(T) * size_t(nc)));
  if (!ni) return false;
  if (n) std::memcpy(ni, items, sizeof(T) * size_t(n));
  items = ni;
  cap = nc;
  return true;
}

JVal str(JCtx*, const char* p) { return jv_s(p, std::strlen(p)); }
// The bytes of the std::string are duplicated with js_strdup so the returned value does not point
// into the temporary string.
JVal strn(JCtx* c, const std::string& s) { return jv_s(js_strdup(c, s.data(), s.size()), s.size()); }

// Children of a node among which a raw-text element's text is written unescaped.
bool raw_text_parent(const JDom* d) { return d && d->el && (is(d->name, "script") || is(d->name, "style")); }

}  // namespace

// ---- Nodes ----------------------------------------------------------------------------------------

JDom* js_dom_new(JCtx* c, int el, const char* name, size_t n) {
  // Builds an unattached node. Element names are stored lower-case, so "DIV" becomes "div" and
  // later name tests compare lower-case names. Text nodes get an empty name.
  JDom* d = static_cast<JDom*>(js_alloc(&c->A, sizeof(JDom)));
  if (!d) return nullptr;
  d->el = el ? 1 : 0;
  d->name = js_strdup(c, name, n);
  if (el && n && d->name[0])
    for (size_t i = 0; i < n; i++)
      if (d->name[i] >= 'A' && d->name[i] <= 'Z') d->name[i] = char(d->name[i] + 32);
  // The default text is a shared static literal, so nothing may write through d->text until it has
  // been replaced by a js_strdup copy.
  d->text = const_cast<char*>("");
  return d;
}

// Linear search, first match wins, exact and case-sensitive; getAttribute and setAttribute
// lower-case the name before calling.
const char* js_dom_attr(JDom* d, const char* name) {
  for (int32_t i = 0; i < d->nat; i++)
    if (is(d->an[i], name)) return d->av[i];
  return nullptr;
}

// An existing attribute keeps its slot and only its value changes; a new one is appended, so
// attribute order is first-set order, which open_tag and js_out reproduce.
void js_dom_setattr(JCtx* c, JDom* d, const char* name, const char* value, size_t vn) {
  c->changed = 1;
  char* v = js_strdup(c, value, vn);
  for (int32_t i = 0; i < d->nat; i++)
    if (is(d->an[i], name)) {
      d->av[i] = v;
      return;
    }
  int32_t ca = d->cat;
  if (!grow(c, d->an, d->nat, ca)) return;
  // Both arrays grow from the same old capacity so they stay the same size; d->cat is written only
  // after both grew.
  int32_t cv = d->cat;
  if (!grow(c, d->av, d->nat, cv)) return;
  d->cat = ca;
  // The name is copied because callers such as n_set_attr pass a stack buffer.
  d->an[d->nat] = js_strdup(c, name, std::strlen(name));
  d->av[d->nat++] = v;
}

// Compacts the arrays in place, keeping order and dropping every slot with that name. The change
// flag is set even when nothing matched.
static void remove_attr(JCtx* c, JDom* d, const char* name) {
  c->changed = 1;
  int32_t k = 0;
  for (int32_t i = 0; i < d->nat; i++)
    if (!is(d->an[i], name)) d->an[k] = d->an[i], d->av[k] = d->av[i], k++;
  d->nat = k;
}

// Searches from the end, removes one occurrence, and shifts later children left. The parent link
// is cleared even when the node was not in the list.
void js_dom_detach(JDom* k) {
  JDom* p = k->parent;
  if (!p) return;
  for (int32_t i = p->nk; i-- > 0;)
    if (p->kid[i] == k) {
      std::memmove(p->kid + i, p->kid + i + 1, sizeof(JDom*) * size_t(p->nk - i - 1));
      p->nk--;
      break;
    }
  k->parent = nullptr;
}

// Whether `k` is `p` or one of its ancestors (so hanging k under p would make a cycle). A node
// without children can only be p itself, which keeps building long chains linear.
static bool makes_cycle(JDom* p, JDom* k) {
  if (k == p) return true;
  if (k->nk == 0) return false;
  for (JDom* a = p->parent; a; a = a->parent)
    if (a == k) return true;
  return false;
}

// No detach or cycle test here: callers either detached k already or know it is new or just cut
// loose. On growth failure k stays unattached and false is returned.
static bool add_kid(JCtx* c, JDom* p, JDom* k) {
  if (!grow(c, p->kid, p->nk, p->ck)) return false;
  p->kid[p->nk++] = k;
  k->parent = p;
  return true;
}

// Returns 0 for a null node, a text-node parent, or a move that would make a cycle. Otherwise k
// leaves its old parent first, so it is in at most one child list, and lands last. Appending a
// child to its own parent moves it to the end.
int js_dom_append(JCtx* c, JDom* p, JDom* k) {
  if (!p || !k || !p->el || makes_cycle(p, k)) return 0;
  js_dom_detach(k);
  c->changed = 1;
  return add_kid(c, p, k) ? 1 : 0;
}

// Index of ref among p's children, searching from the end; -1 when absent.
static int32_t last_place(JDom* p, JDom* ref) {
  for (int32_t i = p->nk; i-- > 0;)
    if (p->kid[i] == ref) return i;
  return -1;
}

// Appends k to p, then moves it to position `at` (later children shift on).
static void move_to(JDom* p, int32_t at) {
  // Only the last child moves: kid[at..nk-2] shift right by one. Example: [A, B, C, K] with at = 1
  // becomes [A, K, B, C]. Requires at <= nk-1.
  JDom* k = p->kid[p->nk - 1];
  std::memmove(p->kid + at + 1, p->kid + at, sizeof(JDom*) * size_t(p->nk - 1 - at));
  p->kid[at] = k;
}

// k is appended first and ref is looked up afterwards, because detaching k from p can shift ref's
// index. A null or absent ref leaves k at the end. When ref is k itself, at = nk-1, so no move
// happens.
static int insert_before(JCtx* c, JDom* p, JDom* k, JDom* ref) {
  if (!js_dom_append(c, p, k)) return 0;
  int32_t at = ref ? last_place(p, ref) : -1;
  if (at >= 0 && p->kid[p->nk - 1] == k && at < p->nk - 1) move_to(p, at);
  return 1;
}

// Only the parent links and the count are cleared; the children themselves live on and can be
// attached elsewhere.
static void detach_all(JDom* d) {
  for (int32_t i = 0; i < d->nk; i++) d->kid[i]->parent = nullptr;
  d->nk = 0;
}

// Two passes: first count growth ('&' -> "&amp;" adds 4 bytes, '<' or '>' adds 3), then fill an
// exact-size buffer. Example: "a<b&" has extra 7, giving the 11 bytes "a&lt;b&amp;". Text with
// nothing to escape is copied once. An allocation failure gives the empty string.
JVal js_escape_text(JCtx* c, const char* p, size_t n) {
  size_t extra = 0;
  for (size_t i = 0; i < n; i++) extra += p[i] == '&' ? 4 : (p[i] == '<' || p[i] == '>') ? 3 : 0;
  if (!extra) return jv_s(js_strdup(c, p, n), n);
  char* o = static_cast<char*>(js_alloc_raw(&c->A, n + extra + 1));
  if (!o) return jv_s("", 0);
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    const char* r = p[i] == '&' ? "&amp;" : p[i] == '<' ? "&lt;" : p[i] == '>' ? "&gt;" : nullptr;
    if (r) std::memcpy(o + k, r, std::strlen(r)), k += std::strlen(r);
    else o[k++] = p[i];
  }
  o[k] = 0;
  return jv_s(o, k);
}

// Text a script puts into a text node is kept raw; markup writes it escaped except inside script
// and style elements, whose text is raw (so a later cascade reads the real sheet).
static void set_script_text(JCtx* c, JDom* t, JVal s) {
  t->text = js_strdup(c, s.u.s.p, s.u.s.n);
  // esc marks the text as raw script text that still needs escaping when written out as markup.
  t->esc = 1;
}

std::string js_markup_text(const JDom* t) {
  // Parsed text (esc unset) is already markup and is returned as it is. Raw text under script or
  // style stays raw. Quotes are not escaped, since text never sits in an attribute.
  if (!t->esc || raw_text_parent(t->parent)) return t->text;
  std::string out;
  for (const char* p = t->text; *p; p++) {
    if (*p == '&') out += "&amp;";
    else if (*p == '<') out += "&lt;";
    else if (*p == '>') out += "&gt;";
    else out += *p;
  }
  return out;
}

// Returns nullptr on allocation failure; js_dom_append refuses a null child, so n_append just
// drops it.
static JDom* text_node(JCtx* c, JVal s) {
  JDom* t = js_dom_new(c, 0, "", 0);
  if (t) set_script_text(c, t, s);
  return t;
}

// Pre-order walk below `d` (not d itself): `f` answers WALK_STOP, WALK_SKIP (do not enter the
// node's children) or WALK_IN.
enum { WALK_STOP, WALK_SKIP, WALK_IN };
template <class F>
static void walk(JDom* d, F f) {
  // A stack of (node, index of next child) instead of recursion, so very deep trees cannot exhaust
  // the call stack.
  std::vector<std::pair<JDom*, int32_t>> st;
  st.push_back({d, 0});
  while (!st.empty()) {
    auto& top = st.back();
    if (top.second >= top.first->nk) {
      st.pop_back();
      continue;
    }
    // The index advances before f runs, so the parent resumes with the next sibling after any
    // subtree pushed below.
    JDom* k = top.first->kid[top.second++];
    int w = f(k);
    if (w == WALK_STOP) return;
    if (w == WALK_IN && k->nk) st.push_back({k, 0});
  }
}

// The same over elements only; `f` answers false to stop.
template <class F>
static void walk_elements(JDom* d, F f) {
  // Text nodes are passed over without calling f. Elements are entered while f says true, and the
  // whole walk stops at the first false.
  walk(d, [&](JDom* k) { return !k->el ? WALK_SKIP : f(k) ? WALK_IN : WALK_STOP; });
}

// First element below d (not d itself) in document order whose stored name equals name; name must
// be lower-case to match.
JDom* js_first_named(JDom* d, const char* name) {
  JDom* r = nullptr;
  walk_elements(d, [&](JDom* k) {
    if (is(k->name, name)) r = k;
    return !r;
  });
  return r;
}

// ---- Class test and selectors -------------------------------------------------------------------

static bool has_class(JDom* d, const char* k, size_t kn) {
  // Class tokens are split on spaces only. An empty key and a text node never match. Example: "a
  // b" holds the tokens "a" and "b".
  const char* v = d->el ? js_dom_attr(d, "class") : nullptr;
  if (!v || !kn) return false;
  for (const char* p = v; *p;) {
    while (*p == ' ') p++;
    const char* b = p;
    while (*p && *p != ' ') p++;
    if (size_t(p - b) == kn && std::memcmp(b, k, kn) == 0) return true;
  }
  return false;
}

// A tag pattern against a stored (lower-case) name: each pattern byte with bit 0x20 set must
// equal the name's byte, so letters match in either case.
static bool tag_eq(const char* pat, size_t n, const char* name) {
  if (std::strlen(name) != n) return false;
  for (size_t i = 0; i < n; i++)
    if (char(pat[i] | 0x20) != name[i]) return false;
  return true;
}

// Tests one compound selector (no combinators) against one element: '*' is ignored, and #id,
// .class, [attr] and [attr=value] must all hold along with any tag run. A ':' anywhere makes the
// whole compound fail.
static bool compound(JDom* d, const char* p, size_t n) {
  if (!d->el) return false;  // the root is an element too: '* > html' matches html
  auto stop = [](char ch) { return ch == '.' || ch == '#' || ch == '[' || ch == ':'; };
  size_t i = 0;
  while (i < n) {
    char ch = p[i];
    if (ch == '*') { i++; continue; }
    if (ch == ':') return false;
    if (ch == '#' || ch == '.') {
      // An id or class name runs until the next '.', '#', '[' or ':', so ".a.b" demands both
      // classes.
      size_t b = ++i;
      while (i < n && !stop(p[i])) i++;
      if (ch == '#') {
        const char* id = js_dom_attr(d, "id");
        if (!id || std::strlen(id) != i - b || std::memcmp(id, p + b, i - b) != 0) return false;
      } else if (!has_class(d, p + b, i - b)) return false;
      continue;
    }
    if (ch == '[') {
      size_t b = ++i;
      while (i < n && p[i] != ']') i++;
      size_t e = i;
      if (i < n) i++;
      size_t eq = b;
      while (eq < e && p[eq] != '=') eq++;
      // The attribute name is lower-cased, cut at 47 bytes, and stripped of the operator
      // characters ~ ^ * $ |, so [a^=x] is tested exactly like [a=x].
      char name[48];
      size_t k = 0;
      for (size_t j = b; j < eq && k < 47; j++) {
        char x = p[j];
        if (x == '~' || x == '^' || x == '*' || x == '$' || x == '|') continue;
        name[k++] = x >= 'A' && x <= 'Z' ? char(x + 32) : x;
      }
      name[k] = 0;
      const char* v = js_dom_attr(d, name);
      if (!v) return false;
      if (eq < e) {
        const char* w = p + eq + 1;
        size_t wn = e - eq - 1;
        // A value whose first byte is a quote loses one byte at each end, so [type="text"]
        // compares against text.
        if (wn && (w[0] == '"' || w[0] == '\'')) {
          w++;
          wn = wn >= 2 ? wn - 2 : 0;
        }
        if (std::strlen(v) != wn || std::memcmp(v, w, wn) != 0) return false;
      }
      continue;
    }
    // Anything else is a tag-name run compared with tag_eq.
    size_t b = i;
    while (i < n && !stop(p[i])) i++;
    if (!tag_eq(p + b, i - b, d->name)) return false;
  }
  return true;
}

namespace {

// One search: the pattern and what is known of (node, end of a selector prefix).
struct Sel {
  const char* pat;
  // A stored entry means the answer is known; the byte holds the match result itself (0 or 1).
  // Entries with bit 63 flipped in the key hold the ancestor answer.
  std::unordered_map<uint64_t, uint8_t> memo;  // bit 0 known, bit 1 matches; bit 2/3 the same for "an ancestor matches"
  std::vector<std::pair<JDom*, const char*>> nodes;  // keys by slot
  // Mixes the node address (shifted 12 bits) with the end offset of the selector prefix.
  uint64_t key(JDom* d, size_t end) { return (reinterpret_cast<uintptr_t>(d) << 12) ^ end; }
};

bool sel_match(Sel& s, JDom* d, size_t b, size_t e);

// Whether some ancestor of d matches [b, e): remembered per node, filled top-down along the path
// without recursion, so descendant chains never backtrack.
bool anc_match(Sel& s, JDom* d, size_t b, size_t e) {
  std::vector<JDom*> path;
  bool r = false;
  for (JDom* a = d->parent; a; a = a->parent) {
    // An entry for a means "a or one of its ancestors matches [b, e)", which is exactly "some
    // ancestor of a's child matches".
    auto it = s.memo.find(s.key(a, e) ^ (uint64_t(1) << 63));
    if (it != s.memo.end()) {
      r = it->second;
      break;
    }
    path.push_back(a);
  }
  // Fills the path from the top down, each entry built from the one above it. Example: for p in
  // html > body > div > p with nothing known, root, html, body and div are each tested once, and
  // later siblings of p reuse div's entry.
  for (size_t i = path.size(); i-- > 0;) {
    // Once an ancestor matched, every lower entry is true without testing its own compound.
    r = r || sel_match(s, path[i], b, e);
    s.memo[s.key(path[i], e) ^ (uint64_t(1) << 63)] = r;
  }
  return r;
}

// Matches the span [b, e) right to left: the last compound must hold for d, then the rest must
// hold for the parent ('>') or for some ancestor (blank). Example: "ul > li a" on an <a> tests
// "a", then needs an ancestor matching "ul > li".
bool sel_match(Sel& s, JDom* d, size_t b, size_t e) {
  const char* p = s.pat;
  if (e <= b) return false;
  size_t cs = e;
  while (cs > b && p[cs - 1] != ' ' && p[cs - 1] != '>') cs--;
  if (!compound(d, p + cs, e - cs)) return false;
  if (cs == b) return true;
  size_t j = cs;
  bool child = false;
  while (j > b && (p[j - 1] == ' ' || p[j - 1] == '>')) child |= p[--j] == '>';
  if (j == b) return false;
  // The answer for the prefix [b, j) is keyed by (d, j), because many elements reach the same
  // prefix through the same parent or ancestor.
  uint64_t k = s.key(d, j);
  auto it = s.memo.find(k);
  if (it != s.memo.end()) return it->second;
  bool r = child ? d->parent && sel_match(s, d->parent, b, j) : anc_match(s, d, b, j);
  s.memo[k] = r;
  return r;
}

}  // namespace

// Splits on commas and trims blanks around each part; the element matches when any part does.
// Empty parts such as the one after a trailing comma are skipped.
static bool selector_list(Sel& s, JDom* d, size_t n) {
  size_t b = 0;
  while (b <= n) {
    size_t e = b;
    while (e < n && s.pat[e] != ',') e++;
    size_t x = b, y = e;
    while (x < y && s.pat[x] == ' ') x++;
    while (y > x && s.pat[y - 1] == ' ') y--;
    if (y > x && sel_match(s, d, x, y)) return true;
    b = e + 1;
  }
  return false;
}

// ---- Searches -------------------------------------------------------------------------------------

static JDom* start_of(JCtx* c, JVal self) {
  // A value that holds no node searches the whole document from the root.
  JDom* d = node_of(self);
  return d ? d : c->root;
}

// kind 0 is a selector list, 1 a tag name ('*' for all), 2 one class, 3 an id, 4 the name
// attribute; kinds 3 and 4 always search from the root. The start node itself is never tested.
// With first set, the first match in document order or null is returned; otherwise an array of all
// matches.
static JVal search(JCtx* c, JVal self, JVal* a, int32_t n, int kind, bool first) {
  JVal pat = n > 0 ? js_tostr(c, a[0]) : jv_s("", 0);
  JObj* out = first ? nullptr : js_arr(c);
  JDom* found = nullptr;
  // One Sel per call, so memo entries computed for one element are reused by every later element
  // of this search.
  Sel s;
  s.pat = pat.u.s.p;
  JDom* from = kind >= 3 ? c->root : start_of(c, self);
  walk_elements(from, [&](JDom* k) {
    bool m = false;
    if (kind == 0) m = selector_list(s, k, pat.u.s.n);
    else if (kind == 1) m = (pat.u.s.n == 1 && pat.u.s.p[0] == '*') || tag_eq(pat.u.s.p, pat.u.s.n, k->name);
    else if (kind == 2) m = has_class(k, pat.u.s.p, pat.u.s.n);
    else {
      const char* v = js_dom_attr(k, kind == 3 ? "id" : "name");
      m = v && std::strlen(v) == pat.u.s.n && std::memcmp(v, pat.u.s.p, pat.u.s.n) == 0;
    }
    if (!m) return true;
    if (first) {
      found = k;
      return false;
    }
    js_arr_push(c, out, jv_o(js_dom_wrap(c, k)));
    return true;
  });
  if (first) return found ? jv_o(js_dom_wrap(c, found)) : jv_null();
  return jv_o(out);
}

static JVal n_qs(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return search(c, self, a, n, 0, true); }
static JVal n_qsa(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return search(c, self, a, n, 0, false); }
static JVal n_by_tag(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return search(c, self, a, n, 1, false); }
static JVal n_by_class(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return search(c, self, a, n, 2, false); }
static JVal n_by_id(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return search(c, self, a, n, 3, true); }
static JVal n_by_name(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) { return search(c, self, a, n, 4, false); }

// The new element is returned unattached; its name is lower-cased by js_dom_new.
static JVal n_create_element(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  JVal s = n > 0 ? js_tostr(c, a[0]) : jv_s("", 0);
  return jv_o(js_dom_wrap(c, js_dom_new(c, 1, s.u.s.p, s.u.s.n)));
}

static JVal n_create_text(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  // The argument is kept as raw text (esc set), so "<b>" shows as text and is escaped when written
  // as markup.
  JVal s = js_tostr(c, jv_arg(a, n, 0));
  return jv_o(js_dom_wrap(c, text_node(c, s)));
}

// ---- Element methods ------------------------------------------------------------------------------

// A text node holds no children: the methods that would give it one throw, as the DOM does.
static bool text_refuses(JCtx* c, JDom* p) {
  // A null parent is not refused; callers test for null separately. It returns true after
  // throwing, so the caller stops.
  if (!p || p->el) return false;
  js_throw_msg(c, "TypeError: a text node cannot have children");
  return true;
}

// Serves both appendChild and append: a non-node argument becomes a text node, and each argument
// lands at the end in order. A refused append, such as one that would make a cycle, is ignored.
// The first argument is returned.
static JVal n_append(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* p = node_of(self);
  if (!p || text_refuses(c, p)) return jv_u();
  for (int32_t i = 0; i < n; i++) {
    JDom* k = node_of(a[i]);
    if (!k) k = text_node(c, js_tostr(c, a[i]));
    js_dom_append(c, p, k);
  }
  return jv_arg(a, n, 0);
}

static JVal n_prepend(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* p = node_of(self);
  if (!p || text_refuses(c, p)) return jv_u();
  // Arguments go from last to first, each before the current first child, so the final order
  // equals argument order. Example: prepend(A, B) on [X] gives [B, X], then [A, B, X]. Non-node
  // arguments are skipped.
  for (int32_t i = n; i-- > 0;) {
    JDom* k = node_of(a[i]);
    if (k) insert_before(c, p, k, p->nk ? p->kid[0] : nullptr);
  }
  return jv_u();
}

static JVal n_insert_before(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* p = node_of(self);
  JDom* k = node_of(jv_arg(a, n, 0));
  if (!p || text_refuses(c, p) || !k) return jv_u();
  insert_before(c, p, k, node_of(jv_arg(a, n, 1)));
  // k being a node means the first argument was given. A missing or non-node reference appends at
  // the end.
  return a[0];
}

// self is ignored: the argument leaves whatever parent holds it.
static JVal n_remove_child(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  JDom* k = node_of(jv_arg(a, n, 0));
  if (k) {
    js_dom_detach(k);
    c->changed = 1;
  }
  return jv_arg(a, n, 0);
}

static JVal n_remove(JCtx* c, JVal self, JVal*, int32_t, JObj*) {
  JDom* d = node_of(self);
  if (d) {
    js_dom_detach(d);
    c->changed = 1;
  }
  return jv_u();
}

static JVal n_replace_child(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* p = node_of(self);
  JDom* k = node_of(jv_arg(a, n, 0));
  JDom* old = node_of(jv_arg(a, n, 1));
  if (!p || text_refuses(c, p) || !k || !old) return jv_u();
  // The new node is inserted before old while old still marks the place, and only then is old
  // detached.
  insert_before(c, p, k, old);
  js_dom_detach(old);
  c->changed = 1;
  return a[1];
}

// The attribute name rule: the first argument's text, cut at 63 bytes or a NUL.
static void attr_name(JCtx* c, JVal* a, int32_t n, bool lower, char* out) {
  JVal s = n > 0 ? js_tostr(c, a[0]) : jv_s("", 0);
  size_t k = 0;
  // Copying stops at a NUL, at 63 bytes or at the string's end, so out always needs 64 bytes.
  // getAttribute and setAttribute lower-case the name; removeAttribute and hasAttribute pass it as
  // given.
  for (; k < s.u.s.n && k < 63 && s.u.s.p[k]; k++) {
    char ch = s.u.s.p[k];
    out[k] = lower && ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch;
  }
  out[k] = 0;
}

static JVal n_get_attr(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* d = node_of(self);
  if (!d) return jv_null();
  char name[64];
  attr_name(c, a, n, true, name);
  const char* v = js_dom_attr(d, name);
  return v ? str(c, v) : jv_null();
}

static JVal n_set_attr(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* d = node_of(self);
  if (!d || n < 2) return jv_u();
  char name[64];
  attr_name(c, a, n, true, name);
  JVal v = js_tostr(c, a[1]);
  js_dom_setattr(c, d, name, v.u.s.p, v.u.s.n);
  return jv_u();
}

static JVal n_remove_attr(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* d = node_of(self);
  if (!d) return jv_u();
  char name[64];
  attr_name(c, a, n, false, name);
  remove_attr(c, d, name);
  return jv_u();
}

static JVal n_has_attr(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* d = node_of(self);
  if (!d) return jv_b(0);
  char name[64];
  attr_name(c, a, n, false, name);
  return jv_b(js_dom_attr(d, name) != nullptr);
}

// One wrapper per node, cached in d->wrap, so the same node always yields the same script object.
// When js_obj returns g_js_sink, that sink is returned without being bound or cached.
JObj* js_dom_wrap(JCtx* c, JDom* d) {
  if (!d) return nullptr;
  if (d->wrap) return d->wrap;
  JObj* o = js_obj(c, JC_NODE, c->objproto);
  if (o == &g_js_sink) return o;
  o->dom = d;
  // addEventListener and removeEventListener both go to js_listen.
  static const JMethod M[] = {
      {"querySelector", n_qs}, {"querySelectorAll", n_qsa}, {"getElementsByTagName", n_by_tag},
      {"getElementsByClassName", n_by_class}, {"appendChild", n_append}, {"append", n_append},
      {"prepend", n_prepend}, {"insertBefore", n_insert_before}, {"removeChild", n_remove_child},
      {"remove", n_remove}, {"replaceChild", n_replace_child}, {"getAttribute", n_get_attr},
      {"setAttribute", n_set_attr}, {"removeAttribute", n_remove_attr}, {"hasAttribute", n_has_attr},
      {"addEventListener", js_listen}, {"removeEventListener", js_listen}};
  // One set of method slots serves every element of the run until a script changes an
  // element's own properties (js_unshare).
  if (!c->elmethods) {
    JObj* ms = js_obj(c, JC_OBJ, nullptr);
    if (ms == &g_js_sink) return o;
    js_def_all(c, ms, M);
    c->elmethods = ms;
  }
  // The wrapper takes its property slots from the shared method object, so each new wrapper gets
  // every method without defining them again.
  o->pr = c->elmethods->pr;
  o->np = c->elmethods->np;
  o->cp = 0;
  o->ix = c->elmethods->ix;
  d->wrap = o;
  return o;
}

// ---- Class lists ----------------------------------------------------------------------------------

static void class_add(JCtx* c, JDom* d, JVal k) {
  // A token already present is not added twice; otherwise it joins the attribute after a single
  // space.
  if (has_class(d, k.u.s.p, k.u.s.n)) return;
  const char* old = js_dom_attr(d, "class");
  std::string v = old ? old : "";
  if (!v.empty()) v += ' ';
  v.append(k.u.s.p, k.u.s.n);
  js_dom_setattr(c, d, "class", v.data(), v.size());
}

// Rebuilds the attribute without every copy of the token, leaving single spaces between the rest.
// It rewrites the attribute even when the token was absent. It returns false only when there is no
// class attribute, which stops n_cl_remove early.
static bool class_remove(JCtx* c, JDom* d, JVal k) {
  const char* old = js_dom_attr(d, "class");
  if (!old) return false;
  std::string v;
  for (const char* p = old; *p;) {
    while (*p == ' ') p++;
    const char* b = p;
    while (*p && *p != ' ') p++;
    // p == b happens only for trailing blanks, and such an empty piece is dropped.
    if (p == b || (size_t(p - b) == k.u.s.n && std::memcmp(b, k.u.s.p, k.u.s.n) == 0)) continue;
    if (!v.empty()) v += ' ';
    v.append(b, size_t(p - b));
  }
  js_dom_setattr(c, d, "class", v.data(), v.size());
  return true;
}

static JVal n_cl_add(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* d = node_of(self);
  if (d)
    for (int32_t i = 0; i < n; i++) class_add(c, d, js_tostr(c, a[i]));
  return jv_u();
}

static JVal n_cl_remove(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* d = node_of(self);
  if (d)
    for (int32_t i = 0; i < n; i++)
      if (!class_remove(c, d, js_tostr(c, a[i]))) break;
  return jv_u();
}

static JVal n_cl_contains(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* d = node_of(self);
  if (!d || n < 1) return jv_b(0);
  JVal k = js_tostr(c, a[0]);
  return jv_b(has_class(d, k.u.s.p, k.u.s.n));
}

// A second argument forces the state by its truthiness; otherwise the state flips. The resulting
// state is returned.
static JVal n_cl_toggle(JCtx* c, JVal self, JVal* a, int32_t n, JObj*) {
  JDom* d = node_of(self);
  if (!d || n < 1) return jv_b(0);
  JVal k = js_tostr(c, a[0]);
  bool has = has_class(d, k.u.s.p, k.u.s.n);
  bool want = n > 1 ? js_truthy(a[1]) : !has;
  if (want && !has) class_add(c, d, k);
  if (!want && has) class_remove(c, d, k);
  return jv_b(want);
}

// ---- Text, markup and style -----------------------------------------------------------------------

static JVal dom_text(JCtx* c, JDom* d) {
  std::string out;
  auto text_of = [&](JDom* t) {
    size_t n = 0;
    std::string m = js_markup_text(t);
    // Each text goes through js_markup_text first, so parsed and script-set texts reach
    // hct_html_text in one form. The result is released with std::free.
    char* s = hct_html_text(reinterpret_cast<const uint8_t*>(m.data()), m.size(), 1, &n);
    if (s) out.append(s, n), std::free(s);
  };
  if (!d->el) text_of(d);
  else if (!raw_text_parent(d))
    walk(d, [&](JDom* k) {
      if (!k->el) text_of(k);
      return k->el && !raw_text_parent(k) ? WALK_IN : WALK_SKIP;
    });
  return out.empty() ? jv_s("", 0) : strn(c, out);
}

// Replaces all children with one raw text node; an empty string leaves the element with no
// children.
static void set_text(JCtx* c, JDom* d, JVal v) {
  JVal s = js_tostr(c, v);
  detach_all(d);
  if (s.u.s.n) {
    JDom* t = text_node(c, s);
    if (t) add_kid(c, d, t);
  }
  c->changed = 1;
}

// Elements written without children or an end tag.
static bool is_void(const char* n) {
  static const char* V[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const char* v : V)
    if (is(n, v)) return true;
  return false;
}

// Attributes are written in stored order, with values inside double quotes as stored.
static void open_tag(std::string& out, JDom* d) {
  out += '<';
  out += d->name;
  for (int32_t i = 0; i < d->nat; i++) {
    out += ' ';
    out += d->an[i];
    out += "=\"";
    out += d->av[i];
    out += '"';
  }
  out += '>';
}

// Builds innerHTML (d's children) or outerHTML (d with its own tags) without recursion. A void
// element's children are never written. Example: outer on <p> holding "a" and <br> gives
// "<p>a<br></p>". A text node gives its markup text as outer and "" as inner.
static JVal dom_html(JCtx* c, JDom* d, bool outer) {
  std::string out;
  // (node, next child); a node's end tag is written when its children are done.
  std::vector<std::pair<JDom*, int32_t>> st;
  auto enter = [&](JDom* k) {
    if (!k->el) {
      out += js_markup_text(k);
      return;
    }
    open_tag(out, k);
    if (!is_void(k->name)) st.push_back({k, 0});
  };
  if (outer) enter(d);
  else st.push_back({d, 0});
  while (!st.empty()) {
    auto& top = st.back();
    if (top.second < top.first->nk) {
      enter(top.first->kid[top.second++]);
      continue;
    }
    JDom* k = top.first;
    st.pop_back();
    // d's own end tag belongs to outerHTML only.
    if (k != d || outer) {
      out += "</";
      out += k->name;
      out += '>';
    }
  }
  return out.empty() ? jv_s("", 0) : strn(c, out);
}

// Any non-number gives 0; numbers are clamped by hc_num_i to the range ±HC_IDX_MAX.
int64_t js_entry_int(const Val& v) { return v.tag == V_FLOAT ? hc_num_i(v.f, -HC_IDX_MAX, HC_IDX_MAX) : 0; }

// Makes the node of node-list entry `e` (a list of at least 6 items), not attached.
JDom* js_dom_from_entry(JCtx* c, const List* e) {
  // Entry layout, as js_out writes it: [0] kind (1 element), [1] name, [2] parent index, [3] end
  // index, [4] list of [name, value] pairs, [5] text. Text is read only for non-elements.
  const Val* it = e->items;
  bool el = it[0].tag == V_FLOAT && it[0].f == 1;
  JDom* d = el ? js_dom_new(c, 1, it[1].tag == V_STR ? it[1].s : "", it[1].tag == V_STR ? it[1].slen : 0)
               : js_dom_new(c, 0, "", 0);
  if (!d) return nullptr;
  if (!el) {
    if (it[5].tag == V_STR) d->text = js_strdup(c, it[5].s, it[5].slen);
    return d;
  }
  if (it[4].tag == V_LIST)
    for (uint64_t j = 0; j < it[4].list->n; j++) {
      const Val& pr = it[4].list->items[j];
      if (pr.tag != V_LIST || pr.list->n < 2) continue;
      const Val& k = pr.list->items[0];
      const Val& v = pr.list->items[1];
      if (k.tag != V_STR || v.tag != V_STR) continue;
      // js_dom_setattr measures the name with strlen, so the length-counted name is first copied
      // into a terminated string. Pairs whose key or value is not a string are skipped.
      js_dom_setattr(c, d, js_strdup(c, k.s, k.slen), v.s, v.slen);
    }
  return d;
}

// Entry i and the entries its end index spans, shaped by end indexes only; a work list of open
// elements instead of recursion.
void js_dom_from_list(JCtx* c, const Val* list, int64_t i, JDom* parent) {
  if (list->tag != V_LIST) return;
  const List* l = list->list;
  int64_t count = int64_t(l->n);
  auto entry = [&](int64_t k) -> const List* {
    const Val& v = l->items[k];
    return v.tag == V_LIST && v.list->n >= 6 ? v.list : nullptr;
  };
  if (i < 0 || i >= count || !entry(i)) return;
  std::vector<std::pair<JDom*, int64_t>> st;  // (node, end of its entries)
  st.push_back({parent, i + 1});
  int64_t k = i;
  while (k < count) {
    while (st.size() > 1 && k >= st.back().second) st.pop_back();
    // Only the outer parent is left and k lies past i, so entry i's span is done.
    if (st.size() == 1 && k > i) break;
    const List* e = entry(k);
    if (!e) {
      k++;
      continue;
    }
    JDom* d = js_dom_from_entry(c, e);
    if (!d) return;
    add_kid(c, st.back().first, d);
    int64_t end = js_entry_int(e->items[3]);
    // The end is clamped to the list size and to the enclosing element's end, so a bad index
    // cannot pull later entries into a closed element.
    if (end > count) end = count;
    if (end > st.back().second && st.size() > 1) end = st.back().second;
    // Only an element with entries after itself is opened; a text node's span is ignored. Example:
    // html (end 3), body (end 3), text gives html > body > text.
    if (end > k + 1 && d->el) st.push_back({d, end});
    k++;
  }
}

// The old children are dropped, the markup is parsed by hct_html_tree, and each top-level entry
// with its span is built under d. The parsed list is freed once every entry has become nodes.
static void set_html(JCtx* c, JDom* d, const char* p, size_t n) {
  detach_all(d);
  Val l = hct_html_tree(reinterpret_cast<const uint8_t*>(p), n);
  if (l.tag == V_LIST) {
    int64_t count = int64_t(l.list->n);
    for (int64_t k = 0; k < count;) {
      const Val& e = l.list->items[k];
      if (e.tag != V_LIST || e.list->n < 4) {
        k++;
        continue;
      }
      js_dom_from_list(c, &l, k, d);
      int64_t end = js_entry_int(e.list->items[3]);
      // Jumps to the entry's end, but always moves at least one, so a bad end index cannot stall
      // the loop.
      k = end > k + 1 ? end : k + 1;
    }
  }
  v_free(&l);
  c->changed = 1;
}

// The CSS name of a script name: backgroundColor -> background-color, at most about 60 bytes.
static std::string css_name(const char* k, size_t kn) {
  std::string s;
  for (size_t i = 0; i < kn && s.size() < 60; i++) {
    // Each upper-case letter becomes '-' plus its lower-case form: "fontSize" -> "font-size". The
    // size limit is checked before each character, so the result can reach 61 bytes.
    if (k[i] >= 'A' && k[i] <= 'Z') s += '-', s += char(k[i] + 32);
    else s += k[i];
  }
  return s;
}

// Each declaration of a style attribute's text, pieces apart by ";": `f(b, e, colon, named)` gets
// the piece [b, e) without its leading blanks (never empty), its ':' (none when it has none) and
// whether its name (blanks before the colon cut) is `name`, and answers true to stop.
template <class F>
static void style_pieces(const char* v, const std::string& name, F f) {
  for (const char* p = v;;) {
    const char* e = std::strchr(p, ';');
    if (!e) e = p + std::strlen(p);
    const char* b = p;
    while (b < e && *b == ' ') b++;
    if (b < e) {
      // The colon is searched only inside this piece, so a later declaration's colon is never
      // taken.
      const char* colon = static_cast<const char*>(std::memchr(b, ':', size_t(e - b)));
      const char* ne = colon ? colon : e;
      while (ne > b && ne[-1] == ' ') ne--;
      bool named = size_t(ne - b) == name.size() && std::memcmp(b, name.data(), name.size()) == 0;
      if (f(b, e, colon, named)) return;
    }
    // A trailing ';' leaves an empty last piece, which is skipped.
    if (!*e) break;
    p = e + 1;
  }
}

// The value of the first declaration with that name, without leading blanks but with any trailing
// ones. Example: "color: red;width:1px" gives "red" for color. A missing attribute or name gives
// "".
static JVal style_get(JCtx* c, JDom* d, const char* k, size_t kn) {
  const char* v = js_dom_attr(d, "style");
  if (!v) return jv_s("", 0);
  std::string name = css_name(k, kn);
  JVal r = jv_s("", 0);
  style_pieces(v, name, [&](const char*, const char* e, const char* colon, bool named) {
    if (!colon || !named) return false;
    const char* vb = colon + 1;
    while (vb < e && *vb == ' ') vb++;
    r = jv_s(js_strdup(c, vb, size_t(e - vb)), size_t(e - vb));
    return true;
  });
  return r;
}

// cssText replaces the whole attribute. Any other name keeps every other declaration, each
// followed by ';', drops all declarations of that name, and puts the new one last. Example:
// "color:red;width:1px" with width = "2px" becomes "color:red;width:2px". An empty value just
// removes the name.
static void style_set(JCtx* c, JDom* d, const char* k, size_t kn, JVal val) {
  JVal v = js_tostr(c, val);
  if (kis(k, kn, "cssText")) {
    js_dom_setattr(c, d, "style", v.u.s.p, v.u.s.n);
    return;
  }
  std::string name = css_name(k, kn), out;
  const char* old = js_dom_attr(d, "style");
  style_pieces(old ? old : "", name, [&](const char* b, const char* e, const char*, bool named) {
    if (!named) out.append(b, size_t(e - b)), out += ';';
    return false;
  });
  if (v.u.s.n) out += name, out += ':', out.append(v.u.s.p, v.u.s.n);
  js_dom_setattr(c, d, "style", out.data(), out.size());
}

// ---- document.write -------------------------------------------------------------------------------

static JVal n_write(JCtx* c, JVal, JVal* a, int32_t n, JObj*) {
  for (int32_t i = 0; i < n; i++) {
    JVal s = js_tostr(c, a[i]);
    JDom* scratch = js_dom_new(c, 1, "div", 3);
    if (!scratch) return jv_u();
    set_html(c, scratch, s.u.s.p, s.u.s.n);
    JDom* after = c->cur_script;
    JDom* p = after && after->parent ? after->parent : nullptr;
    if (!p) {
      for (int32_t k = c->root->nk; k-- > 0;)
        if (c->root->kid[k]->el && is(c->root->kid[k]->name, "html")) {
          p = c->root->kid[k];
          break;
        }
      if (!p) p = c->root;
    }
    while (scratch->nk) {
      JDom* k = scratch->kid[0];
      // k leaves the scratch div before anything else, so the loop ends even when the append below
      // is refused.
      js_dom_detach(k);
      // The place of the previous node is read before the append changes the child list.
      int32_t at = after ? last_place(p, after) : -1;
      if (!js_dom_append(c, p, k)) continue;
      // When after was the last child, k already sits right after it and no move is needed.
      if (at >= 0 && at + 1 < p->nk - 1) move_to(p, at + 1);
      after = k;
      c->cur_script = k;
    }
  }
  return jv_u();
}

// ---- Property hooks -------------------------------------------------------------------------------

static JVal fn(JCtx* c, JNative f) { return jv_o(js_native(c, f)); }

// A new array built at each access: it holds the children at that moment and does not follow later
// changes.
static JVal node_list(JCtx* c, JDom* d, bool elements) {
  JObj* r = js_arr(c);
  for (int32_t i = 0; i < d->nk; i++)
    if (!elements || d->kid[i]->el) js_arr_push(c, r, jv_o(js_dom_wrap(c, d->kid[i])));
  return jv_o(r);
}

static JVal wrap_or_null(JCtx* c, JDom* d) { return d ? jv_o(js_dom_wrap(c, d)) : jv_null(); }

// Steps through all of the parent's children, text nodes included; a node missing from its
// parent's list gives null.
static JVal sibling(JCtx* c, JDom* d, int step) {
  if (!d->parent) return jv_null();
  int32_t at = last_place(d->parent, d);
  int32_t k = at + step;
  return at >= 0 && k >= 0 && k < d->parent->nk ? jv_o(js_dom_wrap(c, d->parent->kid[k])) : jv_null();
}

// Properties read from the attribute of the same name; dom_set writes all of them except rel and
// lang.
static const char* const ATTR_PROPS[] = {"id", "value", "href", "src", "name", "type", "alt", "title", "action", "rel", "lang", "placeholder"};
static const char* const BOOL_PROPS[] = {"checked", "disabled", "hidden", "selected"};

// Returns the table's own string through hit, so callers get a NUL-terminated attribute name
// instead of the length-counted key.
static bool one_of(const char* k, size_t kn, const char* const* set, size_t n, const char** hit) {
  for (size_t i = 0; i < n; i++)
    if (kis(k, kn, set[i])) {
      *hit = set[i];
      return true;
    }
  return false;
}

// Property reads for node objects. found is set to 0 when the name is not a DOM property.
// classList objects and style objects are handled first, then document properties (for the
// document object or the root's wrapper), then properties of any node.
static JVal dom_get(JCtx* c, JObj* o, const char* k, size_t kn, int* found) {
  *found = 1;
  if (o->cls == JC_CLASSLIST) {
    if (kis(k, kn, "add")) return fn(c, n_cl_add);
    if (kis(k, kn, "remove")) return fn(c, n_cl_remove);
    if (kis(k, kn, "contains")) return fn(c, n_cl_contains);
    if (kis(k, kn, "toggle")) return fn(c, n_cl_toggle);
    *found = 0;
    return jv_u();
  }
  JDom* d = o->dom;
  // On a style object, every property name reads the declaration of that name from the style
  // attribute.
  if (o->cls == JC_STYLE) return d ? style_get(c, d, k, kn) : jv_s("", 0);
  if (o->cls == JC_DOC || (d && d == c->root)) {
    if (kis(k, kn, "getElementById")) return fn(c, n_by_id);
    if (kis(k, kn, "getElementsByName")) return fn(c, n_by_name);
    if (kis(k, kn, "createElement")) return fn(c, n_create_element);
    if (kis(k, kn, "createTextNode")) return fn(c, n_create_text);
    // writeln shares n_write, so no newline is added.
    if (kis(k, kn, "write") || kis(k, kn, "writeln")) return fn(c, n_write);
    // "body" and "head" both have 4 bytes, so the first letter picks between them.
    if (kis(k, kn, "body") || kis(k, kn, "head")) return wrap_or_null(c, js_first_named(c->root, kn == 4 && k[0] == 'b' ? "body" : "head"));
    if (kis(k, kn, "documentElement")) return wrap_or_null(c, js_first_named(c->root, "html"));
    if (kis(k, kn, "title")) {
      JDom* t = js_first_named(c->root, "title");
      return t ? dom_text(c, t) : jv_s("", 0);
    }
    // Fixed answers: the document always reports itself complete, and cookie and referrer read as
    // "".
    if (kis(k, kn, "readyState")) return jv_s("complete", 8);
    if (kis(k, kn, "cookie") || kis(k, kn, "referrer")) return jv_s("", 0);
    if (kis(k, kn, "location")) return js_get(c, jv_o(c->global), "location", 8);
    if (kis(k, kn, "defaultView")) return jv_o(c->global);
  }
  if (!d) {
    *found = 0;
    return jv_u();
  }
  const char* hit;
  if (kis(k, kn, "textContent") || kis(k, kn, "innerText") || kis(k, kn, "nodeValue") || kis(k, kn, "data"))
    return dom_text(c, d);
  if (kis(k, kn, "innerHTML")) return dom_html(c, d, false);
  if (kis(k, kn, "outerHTML")) return dom_html(c, d, true);
  // An upper-case copy of the stored lower-case name; text nodes report "#text".
  if (kis(k, kn, "tagName") || kis(k, kn, "nodeName")) {
    if (!d->el) return jv_s("#text", 5);
    JVal s = str(c, d->name);
    char* u = js_strdup(c, s.u.s.p, s.u.s.n);
    for (size_t i = 0; i < s.u.s.n; i++)
      if (u[i] >= 'a' && u[i] <= 'z') u[i] = char(u[i] - 32);
    return jv_s(u, s.u.s.n);
  }
  if (kis(k, kn, "localName")) return str(c, d->name);
  if (kis(k, kn, "nodeType")) return jv_n(d->el ? 1 : 3);
  if (kis(k, kn, "parentNode") || kis(k, kn, "parentElement")) return wrap_or_null(c, d->parent);
  if (kis(k, kn, "children")) return node_list(c, d, true);
  if (kis(k, kn, "childNodes")) return node_list(c, d, false);
  if (kis(k, kn, "firstChild")) return wrap_or_null(c, d->nk ? d->kid[0] : nullptr);
  if (kis(k, kn, "lastChild")) return wrap_or_null(c, d->nk ? d->kid[d->nk - 1] : nullptr);
  if (kis(k, kn, "firstElementChild") || kis(k, kn, "lastElementChild")) {
    bool first = k[0] == 'f';
    for (int32_t i = 0; i < d->nk; i++) {
      JDom* x = d->kid[first ? i : d->nk - 1 - i];
      if (x->el) return jv_o(js_dom_wrap(c, x));
    }
    return jv_null();
  }
  if (kis(k, kn, "childElementCount")) {
    int32_t m = 0;
    for (int32_t i = 0; i < d->nk; i++) m += d->kid[i]->el;
    return jv_n(m);
  }
  if (kis(k, kn, "nextSibling") || kis(k, kn, "nextElementSibling")) return sibling(c, d, 1);
  if (kis(k, kn, "previousSibling") || kis(k, kn, "previousElementSibling")) return sibling(c, d, -1);
  if (kis(k, kn, "ownerDocument")) return jv_o(c->docobj);
  // A new class-list object bound to d at each access; its methods act on d's class attribute.
  if (kis(k, kn, "classList")) {
    JObj* cl = js_obj(c, JC_CLASSLIST, c->objproto);
    cl->dom = d;
    return jv_o(cl);
  }
  if (kis(k, kn, "style")) {
    // The style object is made once and kept on the node, so repeated reads return the same
    // object.
    if (!d->style) {
      d->style = js_obj(c, JC_STYLE, c->objproto);
      if (d->style != &g_js_sink) d->style->dom = d;
    }
    return jv_o(d->style);
  }
  if (kis(k, kn, "className")) {
    const char* v = d->el ? js_dom_attr(d, "class") : nullptr;
    return v ? str(c, v) : jv_s("", 0);
  }
  if (one_of(k, kn, ATTR_PROPS, std::size(ATTR_PROPS), &hit)) {
    const char* v = d->el ? js_dom_attr(d, hit) : nullptr;
    return v ? str(c, v) : jv_s("", 0);
  }
  // True exactly when the attribute exists, whatever its value.
  if (one_of(k, kn, BOOL_PROPS, std::size(BOOL_PROPS), &hit)) return jv_b(d->el && js_dom_attr(d, hit));
  // A new object holding every data- attribute, keyed by the rest of the name as written
  // (data-foo-bar gives "foo-bar").
  if (kis(k, kn, "dataset")) {
    JObj* ds = js_obj(c, JC_OBJ, c->objproto);
    for (int32_t i = 0; i < d->nat; i++)
      if (std::strncmp(d->an[i], "data-", 5) == 0)
        js_set_own(c, ds, d->an[i] + 5, std::strlen(d->an[i] + 5), str(c, d->av[i]));
    return jv_o(ds);
  }
  // Layout sizes and scroll positions always read as 0.
  for (const char* z : {"offsetWidth", "offsetHeight", "clientWidth", "clientHeight", "scrollTop", "scrollHeight"})
    if (kis(k, kn, z)) return jv_n(0);
  *found = 0;
  return jv_u();
}

// Returns 1 when the write was handled here and 0 when the name is not a DOM property. Writes to a
// style object are always taken, even without a node.
static int dom_set(JCtx* c, JObj* o, const char* k, size_t kn, JVal v) {
  JDom* d = o->dom;
  if (o->cls == JC_STYLE) {
    if (d) style_set(c, d, k, kn, v);
    return 1;
  }
  if (o->cls == JC_DOC || (d && d == c->root)) {
    if (kis(k, kn, "title")) {
      JDom* t = js_first_named(c->root, "title");
      if (t) set_text(c, t, v);
      return 1;
    }
    // Cookie writes are accepted and dropped.
    if (kis(k, kn, "cookie")) return 1;
  }
  if (!d) return 0;
  const char* hit;
  if (kis(k, kn, "textContent") || kis(k, kn, "innerText") || kis(k, kn, "nodeValue") || kis(k, kn, "data")) {
    // An element gets its children replaced by one text node; a text node just takes the new raw
    // text.
    if (d->el) set_text(c, d, v);
    else {
      set_script_text(c, d, js_tostr(c, v));
      c->changed = 1;
    }
    return 1;
  }
  if (kis(k, kn, "innerHTML")) {
    if (text_refuses(c, d)) return 1;
    JVal s = js_tostr(c, v);
    set_html(c, d, s.u.s.p, s.u.s.n);
    return 1;
  }
  if (kis(k, kn, "className")) {
    JVal s = js_tostr(c, v);
    js_dom_setattr(c, d, "class", s.u.s.p, s.u.s.n);
    return 1;
  }
  if (one_of(k, kn, ATTR_PROPS, std::size(ATTR_PROPS), &hit) && !kis(k, kn, "rel") && !kis(k, kn, "lang")) {
    JVal s = js_tostr(c, v);
    js_dom_setattr(c, d, hit, s.u.s.p, s.u.s.n);
    return 1;
  }
  if (one_of(k, kn, BOOL_PROPS, std::size(BOOL_PROPS), &hit)) {
    // A truthy value sets the attribute to ""; a falsy one removes it.
    if (js_truthy(v)) js_dom_setattr(c, d, hit, "", 0);
    else remove_attr(c, d, hit);
    return 1;
  }
  return 0;
}

static JVal dom_str(JCtx* c, JObj* o) {
  // Expects o->dom to be set: elements print a fixed tag, and text nodes print their text.
  return o->dom->el ? jv_s("[object HTMLElement]", 20) : dom_text(c, o->dom);
}

// Installs the property hooks and creates the document object bound to the root. It also becomes
// the root's cached wrapper, so js_dom_wrap(root) returns the document. If that object cannot be
// made, the hooks stay installed but no document is defined.
void js_doc_install(JCtx* c) {
  c->dom_get = dom_get;
  c->dom_set = dom_set;
  c->dom_str = dom_str;
  JObj* doc = js_obj(c, JC_DOC, c->objproto);
  if (doc == &g_js_sink) return;
  doc->dom = c->root;
  c->root->wrap = doc;
  c->docobj = doc;
  js_def(c, doc, "querySelector", n_qs);
  js_def(c, doc, "querySelectorAll", n_qsa);
  js_def(c, doc, "getElementsByTagName", n_by_tag);
  js_def(c, doc, "getElementsByClassName", n_by_class);
  js_def(c, doc, "addEventListener", js_listen);
  // On the document, removeEventListener does nothing, while addEventListener goes to js_listen.
  js_def(c, doc, "removeEventListener", [](JCtx*, JVal, JVal*, int32_t, JObj*) { return jv_u(); });
  js_set_cs(c, c->global, "document", jv_o(doc));
}

// ---- Writing the document back --------------------------------------------------------------------

// Parents are written before their children; each node's end is filled in when its subtree is
// done, so sizes come from the writing itself.
void js_out(JDom* d, int64_t parent, void* outp) {
  // Entry layout: [0] kind (1 element, 2 text), [1] name, [2] parent index, [3] end index, [4]
  // attribute pairs, [5] text. js_dom_from_entry reads this back.
  List* out = static_cast<List*>(outp);
  struct Fr { JDom* d; int32_t next; uint64_t at; };
  std::vector<Fr> st;
  auto put = [&](JDom* k, int64_t par) {
    uint64_t at = out->n;
    List* e = hcl_new(6);
    hcl_push(e, v_float(k->el ? 1 : 2));
    hcl_push(e, k->el ? v_str(k->name) : v_strn("", 0));
    hcl_push(e, v_float(double(par)));
    // at + 1 is the right end for a node without children; nodes with children get their end
    // rewritten when their subtree is done.
    hcl_push(e, v_float(double(at + 1)));
    int32_t nat = k->el ? k->nat : 0;  // a text node's list is empty
    // At least one slot is reserved, even when there are no attributes.
    List* at_l = hcl_new(nat ? uint64_t(nat) : 1);
    for (int32_t i = 0; i < nat; i++) {
      List* pr = hcl_new(2);
      hcl_push(pr, v_str(k->an[i]));
      hcl_push(pr, v_str(k->av[i]));
      hcl_push(at_l, v_list(pr));
    }
    hcl_push(e, v_list(at_l));
    if (k->el) hcl_push(e, v_strn("", 0));
    else {
      std::string t = js_markup_text(k);
      hcl_push(e, v_strn(t.data(), t.size()));
    }
    hcl_push(out, v_list(e));
    // The frame keeps the entry's index rather than a pointer, and finds the entry again through
    // out when the subtree ends.
    st.push_back({k, 0, at});
  };
  put(d, parent);
  while (!st.empty()) {
    Fr& f = st.back();
    if (f.next < f.d->nk) {
      JDom* k = f.d->kid[f.next++];
      put(k, int64_t(f.at));
      continue;
    }
    // The end becomes one past the last entry written in this subtree. Example: a div holding one
    // text node, written from an empty list, gets entries 0 and 1, and both end at 2.
    out->items[f.at].list->items[3].f = double(out->n);
    st.pop_back();
  }
}
