// Style sheets: rules, the conditional at-rules, media queries, and declaration lists with the
// common shorthands written out into longhands. Values stay text as written.
#include <cstdlib>
#include <cstring>

#include "css_engine.h"

// Read by feature_holds: nonzero makes prefers-color-scheme: dark hold, and zero makes light hold.
int g_css_dark = 1;

namespace {

// ---- words and keywords ----

int css_words(const char* v, size_t n, const char** ws, size_t* wl, int max) {
  // Splits v at whitespace into at most max words and returns the count. Whitespace inside
  // parentheses does not split, so 'rgb(1, 2, 3) solid' is two words; words past max are dropped.
  int k = 0;
  size_t i = 0;
  while (k < max) {
    while (i < n && css_sp((unsigned char)v[i])) i++;
    if (i >= n) break;
    size_t b = i;
    long depth = 0;
    while (i < n && !(css_sp((unsigned char)v[i]) && depth <= 0)) {
      if (v[i] == '(') depth++;
      else if (v[i] == ')') depth--;
      i++;
    }
    ws[k] = v + b;
    wl[k++] = i - b;
  }
  return k;
}

// Case-insensitive match of one word against a table of nw entries.
bool ieq_any(const char* w, size_t n, const char* const* words, size_t nw) {
  for (size_t i = 0; i < nw; i++)
    if (css_ieq(w, n, words[i])) return true;
  return false;
}

// Ten entries, the count css_is_borderstyle passes.
const char* const BORDER_STYLES[] = {"none", "hidden", "solid", "dashed", "dotted",
                                     "double", "groove", "ridge", "inset", "outset"};

bool css_is_borderstyle(const char* w, size_t n) { return ieq_any(w, n, BORDER_STYLES, 10); }

// The length check keeps css_ieq from reading past w when the word is shorter than the prefix.
bool starts_ci(const char* w, size_t n, const char* pre) {
  size_t pl = strlen(pre);
  return n >= pl && css_ieq(w, pl, pre);
}

// Order is top, right, bottom, left: the side index used by side_word and by every expansion loop.
const char* const SIDES[] = {"top", "right", "bottom", "left"};

void add(CssBlock* b, const char* name, const char* v, size_t vn, int imp) {
  css_block_add(b, name, strlen(name), v, vn, imp);
}

void add_s(CssBlock* b, const char* name, const char* v, int imp) { add(b, name, v, strlen(v), imp); }

// The word for each of four sides from 1 to 4 words (top, right, bottom, left).
int side_word(int nw, int side) {
  // Rows are chosen by word count. With 3 words, left (side 3) takes word 1, so '1px 2px 3px'
  // gives left 2px, the same as right.
  static const int MAP[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
  return MAP[nw - 1][side];
}

// Sorts each word into width, style or color. Border styles are checked first; then anything
// starting with a digit or '.', or being thin, medium or thick, is a width; anything else is the
// color. A later word of a kind replaces an earlier one.
void border_side(CssBlock* b, const char* side, const char** ws, const size_t* wl, int nw, int imp) {
  const char *wv = "0", *sv = "none", *cv = "currentcolor";
  size_t wn = 1, sn = 4, cn = 12;
  bool has_w = false, has_s = false;
  for (int i = 0; i < nw; i++) {
    if (css_is_borderstyle(ws[i], wl[i])) {
      sv = ws[i], sn = wl[i], has_s = true;
    } else if ((ws[i][0] >= '0' && ws[i][0] <= '9') || ws[i][0] == '.' || css_ieq(ws[i], wl[i], "thin") ||
               css_ieq(ws[i], wl[i], "medium") || css_ieq(ws[i], wl[i], "thick")) {
      wv = ws[i], wn = wl[i], has_w = true;
    } else {
      cv = ws[i], cn = wl[i];
    }
  }
  // A style without a width gets medium, so 'solid red' writes medium, solid and red.
  if (has_s && !has_w) wv = "medium", wn = 6;
  // A lone none or 0 forces width 0; a lone none has already set the style to none.
  if (nw == 1 && (css_ieq(ws[0], wl[0], "none") || css_ieq(ws[0], wl[0], "0"))) wv = "0", wn = 1;
  // Room for the longest name built here, border-bottom-width, at 19 bytes.
  char name[32];
  for (int k = 0; k < 3; k++) {
    static const char* const SUF[] = {"-width", "-style", "-color"};
    strcpy(name, "border-");
    strcat(name, side);
    strcat(name, SUF[k]);
    add(b, name, k == 0 ? wv : k == 1 ? sv : cv, k == 0 ? wn : k == 1 ? sn : cn, imp);
  }
}

// True only when css_num consumes the whole word, so '2' is a number and '2px' is not.
bool is_number(const char* w, size_t n) {
  size_t used;
  css_num(w, n, &used);
  return used && used == n;
}

// One declaration with the shorthands written out.
void css_decl(CssBlock* b, const char* name, size_t nn, const char* val, size_t vn, int imp) {
  while (nn && css_sp((unsigned char)*name)) name++, nn--;
  while (nn && css_sp((unsigned char)name[nn - 1])) nn--;
  // A name of only whitespace is dropped.
  if (!nn) return;
  // Custom properties keep their name as written and their value whole, with no shorthand
  // expansion.
  bool custom = nn >= 2 && name[0] == '-' && name[1] == '-';
  if (custom) {
    css_block_add(b, name, nn, val, vn, imp);
    return;
  }
  // Names of 48 bytes or more are dropped, so the lowered copy and its terminator fit nm.
  if (nn >= 48) return;
  char nm[48];
  for (size_t i = 0; i < nn; i++) nm[i] = css_low(name[i]);
  nm[nn] = 0;
  const char* ws[8];
  size_t wl[8];
  // The expansions below see at most eight words; only font-family reads on to the end of val.
  int nw = css_words(val, vn, ws, wl, 8);
  char buf[48];

  // One to four words fill the sides through side_word, and inset writes top, right, bottom and
  // left with no prefix. Other word counts fall through and are stored as written.
  if ((!strcmp(nm, "margin") || !strcmp(nm, "padding") || !strcmp(nm, "inset")) && nw >= 1 && nw <= 4) {
    for (int s = 0; s < 4; s++) {
      if (nm[0] == 'i') {
        strcpy(buf, SIDES[s]);
      } else {
        strcpy(buf, nm);
        strcat(buf, "-");
        strcat(buf, SIDES[s]);
      }
      int w = side_word(nw, s);
      add(b, buf, ws[w], wl[w], imp);
    }
    return;
  }
  if ((!strcmp(nm, "border-width") || !strcmp(nm, "border-style") || !strcmp(nm, "border-color")) && nw >= 1 &&
      nw <= 4) {
    for (int s = 0; s < 4; s++) {
      strcpy(buf, "border-");
      strcat(buf, SIDES[s]);
      strcat(buf, nm + 6);  // "-width", "-style", "-color"
      int w = side_word(nw, s);
      add(b, buf, ws[w], wl[w], imp);
    }
    return;
  }
  // Each of the four sides gets the same width, style and color words.
  if (!strcmp(nm, "border")) {
    for (const char* side : SIDES) border_side(b, side, ws, wl, nw, imp);
    return;
  }
  for (const char* side : SIDES)
    if (!strncmp(nm, "border-", 7) && !strcmp(nm + 7, side)) {
      border_side(b, side, ws, wl, nw, imp);
      return;
    }
  // Only the color longhand is derived: a lone var() goes whole to background-color, else the last
  // color-like word, else transparent. 'url(x) no-repeat #fff' gives #fff.
  if (!strcmp(nm, "background")) {
    if (nw == 1 && memmem(val, vn, "var(", 4)) {
      add(b, "background-color", val, vn, imp);
      return;
    }
    for (int i = nw - 1; i >= 0; i--)
      if (css_is_colorword(ws[i], wl[i])) {
        add(b, "background-color", ws[i], wl[i], imp);
        return;
      }
    add_s(b, "background-color", "transparent", imp);
    return;
  }
  // Leading style and weight words are kept, with normal and small-caps passed over. The first
  // other word is the size, split at '/' into line-height, and the text from the next word to the
  // end of val is the family. 'italic bold 12px/1.5 Arial, sans-serif' gives italic, bold, 12px,
  // 1.5 and 'Arial, sans-serif'.
  if (!strcmp(nm, "font")) {
    const char *st = nullptr, *wt = nullptr;
    size_t stn = 0, wtn = 0;
    int i = 0;
    for (; i < nw; i++) {
      const char* w = ws[i];
      size_t n = wl[i];
      if (css_ieq(w, n, "italic") || css_ieq(w, n, "oblique")) {
        st = w, stn = n;
      } else if (css_ieq(w, n, "bold") || css_ieq(w, n, "bolder") || css_ieq(w, n, "lighter") ||
                 (n == 3 && w[0] >= '1' && w[0] <= '9' && w[1] == '0' && w[2] == '0')) {
        // Weights also take three characters of a digit 1 to 9 followed by 00, so 100 to 900.
        wt = w, wtn = n;
      } else if (!css_ieq(w, n, "normal") && !css_ieq(w, n, "small-caps")) {
        break;
      }
    }
    if (st) add(b, "font-style", st, stn, imp);
    if (wt) add(b, "font-weight", wt, wtn, imp);
    if (i < nw) {
      const char* w = ws[i];
      size_t n = wl[i];
      const char* sl = (const char*)memchr(w, '/', n);
      add(b, "font-size", w, sl ? (size_t)(sl - w) : n, imp);
      if (sl) add(b, "line-height", sl + 1, n - (size_t)(sl + 1 - w), imp);
      if (i + 1 < nw) add(b, "font-family", ws[i + 1], vn - (size_t)(ws[i + 1] - val), imp);
    }
    return;
  }
  // Only list-style-type is derived: each word found in TYPES is added in order, and any other
  // word is dropped.
  if (!strcmp(nm, "list-style")) {
    static const char* const TYPES[] = {"none",        "disc",        "circle",      "square",
                                        "decimal",     "lower-alpha", "upper-alpha", "lower-roman",
                                        "upper-roman", "lower-latin", "upper-latin"};
    for (int i = 0; i < nw; i++)
      if (ieq_any(ws[i], wl[i], TYPES, 11)) add(b, "list-style-type", ws[i], wl[i], imp);
    return;
  }
  // Defaults are 0 1 auto; none gives 0 0 auto and auto gives 1 1 auto. A leading number is the
  // grow factor and sets basis 0%, so 'flex: 1' is 1 1 0% and '2 3 10px' is 2, 3, 10px. A
  // non-number in first or second place becomes the basis.
  if (!strcmp(nm, "flex")) {
    const char *g = "0", *s = "1", *bs = "auto";
    size_t gn = 1, sn = 1, bn = 4;
    if (nw == 1 && wl[0] == 4 && !memcmp(ws[0], "none", 4)) {
      // 0 0 auto
      s = "0";
    } else if (nw == 1 && wl[0] == 4 && !memcmp(ws[0], "auto", 4)) {
      g = "1", s = "1";
    } else {
      if (nw >= 1) {
        if (is_number(ws[0], wl[0])) g = ws[0], gn = wl[0], bs = "0%", bn = 2;
        else bs = ws[0], bn = wl[0];
      }
      if (nw >= 2) {
        if (is_number(ws[1], wl[1])) s = ws[1], sn = wl[1];
        else bs = ws[1], bn = wl[1];
      }
      if (nw >= 3) bs = ws[2], bn = wl[2];
    }
    add(b, "flex-grow", g, gn, imp);
    add(b, "flex-shrink", s, sn, imp);
    add(b, "flex-basis", bs, bn, imp);
    return;
  }
  if (!strcmp(nm, "flex-flow")) {
    static const char* const DIRS[] = {"row", "column", "row-reverse", "column-reverse"};
    // Direction words go to flex-direction, and any other word to flex-wrap.
    for (int i = 0; i < nw; i++) add(b, ieq_any(ws[i], wl[i], DIRS, 4) ? "flex-direction" : "flex-wrap", ws[i], wl[i], imp);
    return;
  }
  // Shorthands of two longhands. One word fills both; two words fill one each, since ws[nw > 1] is
  // the second word when there is one, so 'gap: 4px 8px' gives row-gap 4px and column-gap 8px.
  // With no words, only the place-* pairs keep the value under the shorthand's own name.
  struct Pair {
    const char *sh, *first, *second;
    bool nothing_without_words;
  };
  static const Pair PAIRS[] = {{"gap", "row-gap", "column-gap", true},
                               {"grid-gap", "row-gap", "column-gap", true},
                               {"place-items", "align-items", "justify-items", false},
                               {"place-content", "align-content", "justify-content", false}};
  for (const Pair& pr : PAIRS)
    if (!strcmp(nm, pr.sh)) {
      if (nw == 0) {
        if (!pr.nothing_without_words) add(b, nm, val, vn, imp);
        return;
      }
      add(b, pr.first, ws[0], wl[0], imp);
      add(b, pr.second, ws[nw > 1], wl[nw > 1], imp);
      return;
    }
  // Area templates with quoted strings are dropped. Otherwise the first '/' outside parentheses
  // splits rows from columns, each kept as written with its spaces; with no '/', the whole value
  // is the rows.
  if (!strcmp(nm, "grid-template")) {
    if (memchr(val, '\'', vn) || memchr(val, '"', vn)) return;
    long depth = 0;
    for (size_t i = 0; i < vn; i++) {
      if (val[i] == '(') depth++;
      else if (val[i] == ')') depth--;
      else if (val[i] == '/' && depth <= 0) {
        add(b, "grid-template-rows", val, i, imp);
        add(b, "grid-template-columns", val + i + 1, vn - i - 1, imp);
        return;
      }
    }
    add(b, "grid-template-rows", val, vn, imp);
    return;
  }
  // Stored under the name text-decoration, value unchanged.
  if (!strcmp(nm, "text-decoration-line")) {
    add(b, "text-decoration", val, vn, imp);
    return;
  }
  add(b, nm, val, vn, imp);
}

// ---- media queries ----

bool feature_holds(const char* t, size_t n, double vw) {
  // The name gathers the non-space characters before ':', lowered and cut at 39; the trimmed text
  // after ':' is the value.
  char name[40];
  size_t nl = 0, i = 0;
  for (; i < n && t[i] != ':'; i++)
    if (!css_sp((unsigned char)t[i]) && nl < 39) name[nl++] = css_low(t[i]);
  name[nl] = 0;
  const char* v = i < n ? t + i + 1 : t + n;
  size_t vn = i < n ? n - i - 1 : 0;
  while (vn && css_sp((unsigned char)*v)) v++, vn--;
  while (vn && css_sp((unsigned char)v[vn - 1])) vn--;
  size_t used;
  double num = css_num(v, vn, &used);
  // Each em counts as 16, so '(min-width: 40em)' needs a width of at least 640.
  if (used && used + 2 <= vn && css_ieq(v + used, 2, "em")) num *= 16;
  if (!strcmp(name, "min-width")) return vw >= num;
  if (!strcmp(name, "max-width")) return vw <= num;
  // Heights compare against a fixed 700, and the features below get fixed answers. Any name not
  // listed fails, except color.
  if (!strcmp(name, "min-height")) return 700 >= num;
  if (!strcmp(name, "max-height")) return 700 <= num;
  if (!strcmp(name, "prefers-color-scheme")) return css_ieq(v, vn, g_css_dark ? "dark" : "light");
  if (!strcmp(name, "prefers-reduced-motion")) return css_ieq(v, vn, "no-preference");
  if (!strcmp(name, "hover") || !strcmp(name, "any-hover")) return css_ieq(v, vn, "hover");
  if (!strcmp(name, "pointer") || !strcmp(name, "any-pointer")) return css_ieq(v, vn, "fine");
  if (!strcmp(name, "orientation")) return css_ieq(v, vn, "landscape");
  if (!strcmp(name, "min-resolution") || !strcmp(name, "-webkit-min-device-pixel-ratio")) return num <= 1;
  return !strcmp(name, "color");
}

// Tests one query. Empty holds; not inverts the result and only is skipped. Every parenthesized
// feature must hold, and bare words other than and, all and screen (print, say) make the query
// fail. So 'not print' holds, and 'screen and (max-width: 600px)' fails at a width of 800.
bool css_media_one(const char* t, size_t n, double vw) {
  while (n && css_sp((unsigned char)*t)) t++, n--;
  while (n && css_sp((unsigned char)t[n - 1])) n--;
  if (!n) return true;
  bool neg = false;
  if (n > 4 && css_ieq(t, 3, "not") && t[3] == ' ') neg = true, t += 4, n -= 4;
  if (n > 5 && css_ieq(t, 4, "only") && t[4] == ' ') t += 5, n -= 5;
  bool ok = true;
  size_t i = 0;
  while (ok && i < n) {
    while (i < n && css_sp((unsigned char)t[i])) i++;
    if (i >= n) break;
    if (t[i] == '(') {
      int closed;
      size_t e = css_block_end(t, n, i, '(', ')', &closed);
      // When the parenthesis is unclosed, the last byte is not stripped as a closing one.
      ok = feature_holds(t + i + 1, (closed ? e - 1 : e) - (i + 1), vw);
      i = e;
    } else {
      size_t b = i;
      while (i < n && !css_sp((unsigned char)t[i]) && t[i] != '(') i++;
      const char* w = t + b;
      size_t wn = i - b;
      if (!css_ieq(w, wn, "and") && !css_ieq(w, wn, "all") && !css_ieq(w, wn, "screen")) ok = false;
    }
  }
  return ok != neg;
}

// ---- rules ----

// The end of a prelude: the first of the stop bytes outside quotes, or n.
size_t prelude_end(const char* t, size_t n, size_t p, bool semicolon) {
  for (; p < n; p++) {
    char c = t[p];
    if (c == '"' || c == '\'') {
      for (p++; p < n && t[p] != c; p++) {
      }
      // An unclosed quote ends the prelude at n, which makes add_rules stop.
      if (p >= n) return n;
    } else if (c == '{' || (semicolon && c == ';')) {
      return p;
    }
  }
  return n;
}

// Adds one rule per good selector of the prelude; answers false when the rule table is full.
bool add_selectors(CssSheet* sh, const char* t, size_t n, int32_t block, int origin) {
  size_t start = 0;
  long depth = 0;
  // Runs to i == n so the last piece is parsed too, and commas inside parentheses or brackets do
  // not split. A bad piece drops only itself, so 'a, b::before' still adds a rule for a.
  for (size_t i = 0; i <= n; i++) {
    if (i < n) {
      char c = t[i];
      if (c == '(' || c == '[') depth++;
      else if (c == ')' || c == ']') depth--;
      if (c != ',' || depth > 0) continue;
    }
    CssSel sel;
    int ok = css_parse_sel(t + start, i - start, &sel);
    start = i + 1;
    if (!ok || sel.bad) {
      css_free_sel(&sel);
      continue;
    }
    if (!css_grow(&sh->rules, sh->nr, &sh->cr, 128)) {
      css_free_sel(&sel);
      return false;
    }
    // Every rule from one prelude shares the block index, while order grows with each rule added
    // to the sheet, across calls.
    sh->rules[sh->nr++] = CssRule{sel, block, sh->order++, origin};
  }
  return true;
}

void add_rules(CssSheet* sh, const char* t, size_t n, int origin, int depth) {
  size_t p = 0;
  // Stray semicolons between rules are skipped along with whitespace.
  while (p < n) {
    while (p < n && (css_sp((unsigned char)t[p]) || t[p] == ';')) p++;
    if (p >= n) return;
    if (t[p] == '@') {
      size_t k = ++p;
      while (p < n && !css_sp((unsigned char)t[p]) && t[p] != '{' && t[p] != ';' && t[p] != '(') p++;
      // The at-keyword is lowered and cut to 23 bytes for the comparisons below.
      char kw[24];
      size_t kl = p - k < 23 ? p - k : 23;
      for (size_t i = 0; i < kl; i++) kw[i] = css_low(t[k + i]);
      kw[kl] = 0;
      size_t pe = prelude_end(t, n, p, true);
      // An at-rule with neither ';' nor '{' before the end stops the parse.
      if (pe >= n) return;
      // Statement at-rules such as @import end at ';' and are skipped.
      if (t[pe] == ';') {
        p = pe + 1;
        continue;
      }
      int closed;
      size_t e = css_block_end(t, n, pe, '{', '}', &closed);
      size_t in = pe + 1, inn = (closed ? e - 1 : e) - in;
      // @media is entered only when its query holds at sh->vw. supports, layer, document,
      // container and scope are always entered, and every other at-rule's block is skipped whole.
      bool enter = !strcmp(kw, "media") ? css_media(t + p, pe - p, sh->vw) != 0
                                        : !strcmp(kw, "supports") || !strcmp(kw, "layer") || !strcmp(kw, "document") ||
                                              !strcmp(kw, "container") || !strcmp(kw, "scope");
      // Deeper nestings are passed over whole, so hostile sheets cannot exhaust the stack.
      if (enter && depth + 1 < CSS_AT_NEST_MAX) add_rules(sh, t + in, inn, origin, depth + 1);
      p = e;
      continue;
    }
    size_t pe = prelude_end(t, n, p, false);
    if (pe >= n) return;
    int closed;
    size_t e = css_block_end(t, n, pe, '{', '}', &closed);
    // The block is stored before its selectors are parsed, so a block with no declarations gets no
    // rules but keeps its slot.
    if (!css_grow(&sh->blocks, sh->nb, &sh->cb, 64)) return;
    int32_t bi = sh->nb++;
    sh->blocks[bi] = CssBlock{nullptr, 0, 0};
    css_decls(&sh->blocks[bi], t + pe + 1, (closed ? e - 1 : e) - (pe + 1));
    // A full rule table ends the parse of the rest of the text.
    if (sh->blocks[bi].n > 0 && !add_selectors(sh, t + p, pe - p, bi, origin)) return;
    p = e;
  }
}

}  // namespace

int css_is_colorword(const char* w, size_t n) {
  static const char* const NAMES[] = {"black", "white",  "red",  "green",  "blue",        "gray",
                                      "grey",  "silver", "maroon", "purple", "fuchsia",   "lime",
                                      "olive", "yellow", "navy", "teal",   "aqua",        "orange",
                                      "transparent", "currentcolor", "inherit", "initial", "none"};
  // Hex, rgb/hsl function and var() forms count without their insides being checked. Names match
  // case-insensitively, and the length check passes over longer words.
  if (n >= 1 && w[0] == '#') return 1;
  if (n >= 4 && (starts_ci(w, n, "rgb(") || starts_ci(w, n, "hsl("))) return 1;
  if (n >= 5 && (starts_ci(w, n, "rgba(") || starts_ci(w, n, "hsla("))) return 1;
  if (n > 4 && !memcmp(w, "var(", 4)) return 1;
  return n <= 36 && ieq_any(w, n, NAMES, 23);
}

int css_media(const char* t, size_t n, double vw) {
  // Comma-separated queries are ORed, and an empty list holds.
  if (!n) return 1;
  size_t b = 0;
  for (size_t i = 0; i <= n; i++)
    if (i == n || t[i] == ',') {
      if (css_media_one(t + b, i - b, vw)) return 1;
      b = i + 1;
    }
  return 0;
}

void css_add_rules(CssSheet* sh, const char* t, size_t n, int origin) { add_rules(sh, t, n, origin, 0); }

void css_block_add(CssBlock* b, const char* name, size_t nn, const char* val, size_t vn, int imp) {
  // Growing first means a failed allocation drops the declaration with nothing copied.
  if (!css_grow(&b->d, b->n, &b->cap, 8)) return;
  while (nn && css_sp((unsigned char)*name)) name++, nn--;
  while (nn && css_sp((unsigned char)name[nn - 1])) nn--;
  bool custom = nn > 2 && name[0] == '-' && name[1] == '-';
  // css_dup's third argument is off for custom properties (more than two bytes, starting --) and
  // on for other names; the value is copied with it off.
  char* nc = css_dup(name, nn, !custom);
  char* vc = css_dup(val, vn, 0);
  // If either copy fails, both are freed and the declaration is dropped. Otherwise the block owns
  // both strings until css_block_free; a repeated name is appended, not replaced.
  if (!nc || !vc) {
    free(nc);
    free(vc);
    return;
  }
  b->d[b->n++] = CssDecl{nc, vc, imp};
}

void css_decls(CssBlock* b, const char* t, size_t n) {
  size_t p = 0;
  while (p < n) {
    while (p < n && (css_sp((unsigned char)t[p]) || t[p] == ';')) p++;
    if (p >= n) return;
    // The name runs to ':'. A '{' first means a nested block, skipped whole, and a ';' first means
    // a name without a value, also skipped.
    size_t ns = p;
    while (p < n && t[p] != ':' && t[p] != ';' && t[p] != '{') p++;
    if (p >= n) return;
    if (t[p] == '{') {
      p = css_match_end(t, n, p, '{', '}');
      continue;
    }
    if (t[p] == ';') {
      p++;
      continue;
    }
    size_t nn = p - ns, vs = ++p;
    long depth = 0;
    while (p < n) {
      char c = t[p];
      // Quoted strings are passed over along with backslash escapes, so a ';' or ')' inside quotes
      // neither ends the value nor changes the depth.
      if (c == '"' || c == '\'') {
        for (p++; p < n && t[p] != c; p++)
          if (t[p] == '\\') p++;
        p++;
        continue;
      }
      // Only a ';' outside parentheses ends the value; braces are skipped whole, so any semicolons
      // inside them stay in the value.
      if (c == ';' && depth <= 0) break;
      if (c == '(') depth++;
      else if (c == ')') depth--;
      if (c == '{') {
        p = css_match_end(t, n, p, '{', '}');
        continue;
      }
      p++;
    }
    // Skipping an unclosed quote can step one past n, and this brings p back.
    if (p > n) p = n;
    size_t ve = p;
    while (ve > vs && css_sp((unsigned char)t[ve - 1])) ve--;
    int imp = 0;
    const char* bang = nullptr;
    // The last '!' followed by important marks the declaration. The value then ends at the '!',
    // keeping any spaces before it.
    for (size_t i = ve; i > vs; i--)
      if (t[i - 1] == '!') {
        bang = t + i - 1;
        break;
      }
    if (bang && css_ieq(bang + 1, (size_t)(t + ve - bang - 1), "important")) {
      imp = 1;
      ve = (size_t)(bang - t);
    }
    // Values that are empty after trimming are dropped.
    if (ve > vs) css_decl(b, t + ns, nn, t + vs, ve - vs, imp);
    // Steps past the ';' that ended the value.
    p++;
  }
}

// Frees each declaration's name and value, then the array, and resets the block to empty, so a
// second call frees nothing and the block can be filled again.
void css_block_free(CssBlock* b) {
  for (int32_t i = 0; i < b->n; i++) {
    free(b->d[i].name);
    free(b->d[i].value);
  }
  free(b->d);
  *b = CssBlock{nullptr, 0, 0};
}

void css_sheet_free(CssSheet* sh) {
  for (int32_t i = 0; i < sh->nb; i++) css_block_free(&sh->blocks[i]);
  free(sh->blocks);
  for (int32_t i = 0; i < sh->nr; i++) css_free_sel(&sh->rules[i].sel);
  free(sh->rules);
  // Pointers and counts are reset; order and vw are left as they are.
  sh->blocks = nullptr, sh->rules = nullptr;
  sh->nb = sh->cb = sh->nr = sh->cr = 0;
}
