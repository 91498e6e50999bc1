/*
 * Turns HTML bytes into a flat list of nodes in one forward pass: text runs become text nodes,
 * comments and "<!"/"<?" declarations are skipped, and each tag is read with a lowercased name and
 * decoded attribute values. A start tag first closes the open elements its arrival implies, then
 * adds its element, which is pushed on the open stack unless it is void. HtB keeps that stack
 * together with per-name and per-set stacks of stack positions that mirror it. Each node records
 * its parent and its end, the index one past its last descendant. Node count and open depth are
 * capped, never failing.
 */
#include "hc_html.h"

#include <cstring>
#include <unordered_map>

#include "hc_text.h"

namespace {

// Null-terminated name lists; in_set walks until the nullptr.
typedef const char* const NameSet[];

NameSet VOID_EL = {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link",
                   "meta", "param", "source", "track", "wbr", nullptr};
// The content of these runs to their closing tag and becomes one text node, never parsed for tags.
NameSet RAW_EL = {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes",
                  "svg", "math", "template", nullptr};
// Start tags that close an open p, unless a SCOPE element opened after that p stands between.
NameSet CLOSES_P = {"address", "article", "aside", "blockquote", "center", "details", "dialog",
                    "dir", "div", "dl", "fieldset", "figcaption", "figure", "footer", "form", "h1",
                    "h2", "h3", "h4", "h5", "h6", "header", "hgroup", "hr", "main", "menu", "nav",
                    "ol", "p", "pre", "section", "table", "ul", "li", "dd", "dt", "summary", nullptr};
NameSet SCOPE = {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template",
                 "button", nullptr};
NameSet LI_STOP = {"ul", "ol", "applet", "caption", "html", "table", "td", "th", "marquee",
                   "object", "template", nullptr};
NameSet DD_STOP = {"dl", "applet", "caption", "html", "table", "td", "th", "marquee", "object",
                   "template", nullptr};
NameSet TR_STOP = {"table", "tbody", "thead", "tfoot", nullptr};
NameSet CELL_STOP = {"tr", "table", nullptr};
NameSet TABLE_STOP = {"table", nullptr};
NameSet P = {"p", nullptr};
NameSet LI = {"li", nullptr};
NameSet DD_DT = {"dd", "dt", nullptr};
NameSet TR = {"tr", nullptr};
NameSet CELL = {"td", "th", nullptr};
NameSet SECTION = {"thead", "tbody", "tfoot", nullptr};
NameSet A = {"a", nullptr};
NameSet HEADING = {"h1", "h2", "h3", "h4", "h5", "h6", nullptr};

bool in_set(const std::string& name, NameSet set) {
  for (int i = 0; set[i]; i++)
    if (name == set[i]) return true;
  return false;
}

bool is_ws(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The name sets an implied-end search looks for or stops at, as bits of a tag name.
enum SetBit {
  // Bit b of a name means it is in SET_OF[b], so this order must match SET_OF; the bits fit a
  // uint32_t.
  S_P, S_LI, S_DD_DT, S_TR, S_CELL, S_SECTION, S_A, S_HEADING,
  S_SCOPE, S_LI_STOP, S_DD_STOP, S_TR_STOP, S_CELL_STOP, S_TABLE_STOP, S_COUNT
};
const char* const* const SET_OF[S_COUNT] = {P, LI, DD_DT, TR, CELL, SECTION, A, HEADING,
                                            SCOPE, LI_STOP, DD_STOP, TR_STOP, CELL_STOP, TABLE_STOP};

// bits is cached so close_top pops exactly the set stacks that push_open pushed.
struct OpenEl {
  int64_t node;
  int nid;         // interned name
  uint32_t bits;   // SetBit membership of the name
};

// The builder keeps, besides the stack of open elements, the stack positions of the open elements
// of each name and of each name set, so every implied-end search is a look at a few tops instead
// of a walk down a stack that may be 2048 deep.
struct HtB {
  const uint8_t* s;
  size_t n;
  std::vector<HtNode> nodes;
  OpenEl open[HT_MAXD];
  int depth = 0;
  // ids numbers names densely from 0, so an id indexes id_bits and by_name directly.
  std::unordered_map<std::string, int> ids;
  std::vector<uint32_t> id_bits;
  std::vector<std::vector<int>> by_name;
  // Each holds stack positions in rising order, so back() is the nearest open member.
  std::vector<int> by_set[S_COUNT];

  // A name's set membership is worked out once, on its first sight.
  int intern(const std::string& name) {
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    uint32_t bits = 0;
    for (int b = 0; b < S_COUNT; b++)
      if (in_set(name, SET_OF[b])) bits |= 1u << b;
    int id = (int)id_bits.size();
    ids.emplace(name, id);
    id_bits.push_back(bits);
    by_name.emplace_back();
    return id;
  }
  // parent is the open element on top; end starts at index + 1, so a node never opened spans only
  // itself.
  int64_t add(int kind) {
    HtNode nd{};
    nd.kind = kind;
    nd.parent = depth ? open[depth - 1].node : -1;
    nd.end = (int64_t)nodes.size() + 1;
    nodes.push_back(std::move(nd));
    return (int64_t)nodes.size() - 1;
  }
  void add_text(size_t off, size_t len) {
    int64_t i = add(HT_TEXTNODE);
    nodes[i].text_off = off;
    nodes[i].text_len = len;
  }
  // Callers keep depth below HT_MAXD before pushing.
  void push_open(int64_t node, int nid) {
    uint32_t bits = id_bits[nid];
    open[depth] = {node, nid, bits};
    by_name[nid].push_back(depth);
    for (int b = 0; b < S_COUNT; b++)
      if (bits >> b & 1) by_set[b].push_back(depth);
    depth++;
  }
  // end becomes the node count now, one past the last node added while this element was open.
  void close_top() {
    const OpenEl& t = open[--depth];
    nodes[t.node].end = (int64_t)nodes.size();
    by_name[t.nid].pop_back();
    for (int b = 0; b < S_COUNT; b++)
      if (t.bits >> b & 1) by_set[b].pop_back();
  }
  // Stack position of the nearest open element of the set want, giving up at one of the set stop.
  int find(SetBit want, int stop = -1) {
    int w = by_set[want].empty() ? -1 : by_set[want].back();
    int st = stop < 0 || by_set[stop].empty() ? -1 : by_set[stop].back();
    return w > st ? w : -1;
  }
  int find_name(int nid) { return by_name[nid].empty() ? -1 : by_name[nid].back(); }
  // Closes the element at pos and everything above it; -1 closes nothing, so close_to(0) closes
  // all.
  void close_to(int pos) {
    if (pos < 0) return;
    while (depth > pos) close_top();
  }
  bool top_has(SetBit b) { return depth && (open[depth - 1].bits >> b & 1); }
  bool top_is(int nid) { return depth && open[depth - 1].nid == nid; }
};

// Position just after the first occurrence of pat at or after from, or n.
size_t skip_past(const uint8_t* s, size_t n, size_t from, const char* pat) {
  size_t pl = strlen(pat);
  for (size_t i = from; i + pl <= n; i++)
    if (s[i] == (uint8_t)pat[0] && memcmp(s + i, pat, pl) == 0) return i + pl;
  return n;
}

// Reads the tag at s[pos] == '<' (a letter follows "<" or "</"): its name and attributes.
// Answers the position after the tag.
size_t read_tag(HtB& b, size_t pos, bool closing, std::string& name, std::vector<HtAttr>& attrs) {
  const uint8_t* s = b.s;
  const size_t n = b.n;
  size_t p = pos + (closing ? 2 : 1);
  while (p < n && !is_ws(s[p]) && s[p] != '/' && s[p] != '>') {
    // Letters past HT_NAME are dropped from the name but still consumed.
    if (name.size() < HT_NAME) name += (char)lower(s[p]);
    p++;
  }
  while (p < n && s[p] != '>') {
    while (p < n && (is_ws(s[p]) || s[p] == '/')) p++;
    if (p >= n || s[p] == '>') break;
    std::string an;
    // A '/' ends a name only before '>', as in "<br/>".
    while (p < n && !is_ws(s[p]) && s[p] != '=' && s[p] != '>' &&
           !(s[p] == '/' && p + 1 < n && s[p + 1] == '>')) {
      if (an.size() < HT_ANAME) an += (char)lower(s[p]);
      p++;
    }
    size_t vs = 0, vl = 0;
    size_t q = p;
    while (q < n && is_ws(s[q])) q++;
    if (q < n && s[q] == '=') {
      q++;
      while (q < n && is_ws(s[q])) q++;
      if (q < n && (s[q] == '"' || s[q] == '\'')) {
        uint8_t quote = s[q];
        vs = q + 1;
        // An unclosed quote runs the value to the end of the input.
        const uint8_t* e = (const uint8_t*)memchr(s + vs, quote, n - vs);
        vl = (e ? (size_t)(e - s) : n) - vs;
        q = e ? vs + vl + 1 : n;
      } else {
        vs = q;
        while (q < n && !is_ws(s[q]) && s[q] != '>') q++;
        vl = q - vs;
      }
    }
    p = q;
    // Attributes of closing tags and those past HT_MAXA are read but dropped.
    if (!an.empty() && !closing && attrs.size() < HT_MAXA) {
      HtAttr a;
      a.name = std::move(an);
      hct_html_decode(s + vs, vl, HT_ATTR, a.value);
      attrs.push_back(std::move(a));
    }
  }
  return p < n ? p + 1 : n;
}

// Content of a raw-text element runs to "</" and its name, letters compared without case.
size_t raw_end(const uint8_t* s, size_t n, size_t from, const std::string& name) {
  for (size_t i = from; i + 1 < n; i++) {
    // The search stops one byte short of n, so s[i + 1] is always in range.
    const uint8_t* lt = (const uint8_t*)memchr(s + i, '<', n - 1 - i);
    if (!lt) break;
    i = lt - s;
    if (s[i + 1] != '/' || i + 2 + name.size() > n) continue;
    size_t j = 0;
    while (j < name.size() && lower(s[i + 2 + j]) == (uint8_t)name[j]) j++;
    if (j == name.size()) return i;
  }
  return n;
}

// Closes what a start tag implies and adds its element; answers false when the tag is ignored.
bool start_tag(HtB& b, std::string& name, int nid, std::vector<HtAttr>& attrs) {
  // A second html, head or body start tag is ignored while one is open.
  if ((name == "html" || name == "head" || name == "body") && b.find_name(nid) >= 0) return false;
  if (in_set(name, CLOSES_P)) b.close_to(b.find(S_P, S_SCOPE));
  if (name == "li") b.close_to(b.find(S_LI, S_LI_STOP));
  if (name == "dt" || name == "dd") b.close_to(b.find(S_DD_DT, S_DD_STOP));
  if (name == "option" || name == "optgroup") {
    // An option on top is closed by option or optgroup; optgroup also closes an optgroup then on
    // top.
    if (b.top_is(b.intern("option"))) b.close_top();
    if (name == "optgroup" && b.top_is(nid)) b.close_top();
  }
  if (name == "tr") b.close_to(b.find(S_TR, S_TR_STOP));
  if (name == "td" || name == "th") b.close_to(b.find(S_CELL, S_CELL_STOP));
  if (in_set(name, SECTION)) b.close_to(b.find(S_SECTION, S_TABLE_STOP));
  // A heading opened directly inside a heading closes it.
  if (in_set(name, HEADING) && b.top_has(S_HEADING)) b.close_top();
  if (name == "a") b.close_to(b.find(S_A, S_SCOPE));
  // Added after the closes, so its parent is the new top.
  int64_t i = b.add(HT_ELEMENT);
  b.nodes[i].name = name;
  b.nodes[i].attrs = std::move(attrs);
  return true;
}

}  // namespace

std::vector<HtNode> hct_html_nodes(const uint8_t* s, size_t n) {
  HtB b;
  b.s = s;
  b.n = n;
  size_t pos = 0;
  // At HT_MAXN nodes the parse stops quietly and the rest is dropped.
  while (b.nodes.size() < HT_MAXN) {
    const uint8_t* lt = pos < n ? (const uint8_t*)memchr(s + pos, '<', n - pos) : nullptr;
    size_t q = lt ? (size_t)(lt - s) : n;
    if (q > pos) b.add_text(pos, q - pos);
    pos = q;
    if (pos >= n) break;
    if (pos + 3 < n && memcmp(s + pos, "<!--", 4) == 0) {
      pos = skip_past(s, n, pos + 4, "-->");
      continue;
    }
    if (pos + 1 < n && (s[pos + 1] == '!' || s[pos + 1] == '?')) {
      pos = skip_past(s, n, pos + 2, ">");
      continue;
    }
    bool closing = pos + 1 < n && s[pos + 1] == '/';
    size_t np = pos + (closing ? 2 : 1);
    // A '<' not starting a tag is one byte of text: "a < b" gives "a ", "<" and " b".
    if (np >= n || !is_alpha(s[np])) {
      b.add_text(pos, 1);
      pos++;
      continue;
    }
    std::string name;
    std::vector<HtAttr> attrs;
    pos = read_tag(b, pos, closing, name, attrs);
    if (closing) {
      // "</br>" adds a br element.
      if (name == "br") {
        b.nodes[b.add(HT_ELEMENT)].name = "br";
      } else if (name != "body" && name != "html") {
        b.close_to(b.find_name(b.intern(name)));
      }
      continue;
    }
    int nid = b.intern(name);
    if (!start_tag(b, name, nid, attrs)) continue;
    int64_t el = (int64_t)b.nodes.size() - 1;
    if (in_set(name, VOID_EL)) continue;
    if (in_set(name, RAW_EL)) {
      size_t e = raw_end(s, n, pos, name);
      // Empty raw content adds no node; at full depth the text is added but the element is not
      // opened around it.
      if (e > pos) {
        if (b.depth < HT_MAXD) {
          b.push_open(el, nid);
          b.add_text(pos, e - pos);
          b.close_top();
        } else {
          b.add_text(pos, e - pos);
        }
      }
      // Skips past the closing tag's '>'.
      pos = e < n ? skip_past(s, n, e, ">") : n;
      continue;
    }
    // At full depth the element is added but not opened, so its content becomes its siblings.
    if (b.depth < HT_MAXD) b.push_open(el, nid);
  }
  // Closes whatever is open so every element's end covers its descendants.
  b.close_to(0);
  return std::move(b.nodes);
}
