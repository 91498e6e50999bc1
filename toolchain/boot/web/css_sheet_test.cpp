/*
 * Table-driven tests of the CSS engine's declaration parsing, shorthand expansion, colour-word
 * check, rule collection and media queries. The helper decls parses a declaration text into a
 * zeroed CssBlock, renders it through show and frees the block. SheetGuard builds a sheet at a
 * chosen viewport width and frees it when it goes out of scope, and rules() lists each rule's
 * order with its block's declarations. MediaQueries writes the global g_css_dark before each case
 * and sets it back to 1 at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "css_engine.h"

namespace {

// "name=value" pairs joined by ";", "!" after an important value.
std::string show(const CssBlock& b) {
  std::string r;
  for (int32_t i = 0; i < b.n; i++) {
    if (i) r += ";";
    // The order is name, "=", value, then "!" when imp is set, so "color: red !important" renders
    // as "color=red!".
    r += std::string(b.d[i].name) + "=" + b.d[i].value + (b.d[i].imp ? "!" : "");
  }
  return r;
}

std::string decls(const char* t) {
  // Zeroed so that css_decls starts from an empty block. show copies the text into r, so the block
  // can be freed before r is returned.
  CssBlock b{};
  css_decls(&b, t, strlen(t));
  std::string r = show(b);
  css_block_free(&b);
  return r;
}

struct SheetGuard {
  CssSheet sh{};
  explicit SheetGuard(const char* t, double vw = 800) {
    // The width is set before css_add_rules, because @media blocks are judged while their rules
    // are added. At 640 a min-width of 40em passes, and at 639 it fails.
    sh.vw = vw;
    css_add_rules(&sh, t, strlen(t), 1);
  }
  // Each temporary guard in an EXPECT_EQ frees its sheet only after rules() has built its string.
  ~SheetGuard() { css_sheet_free(&sh); }
  // Every rule as "block:declarations".
  std::string rules() const {
    std::string r;
    for (int32_t i = 0; i < sh.nr; i++) {
      if (i) r += " | ";
      // A rule names its declarations by an index into blocks. Each selector kept from one list
      // becomes its own rule with its own order.
      r += std::to_string(sh.rules[i].order) + ":" + show(sh.blocks[sh.rules[i].block]);
    }
    return r;
  }
};

TEST(CssDecls, PlainAndImportant) {
  // Names are lowercased unless they start with "--", and values keep their case. "! important"
  // with a blank is not a flag. An empty value before !important drops the declaration. A plain
  // name of 48 bytes is dropped while 47 bytes are kept, and a custom name is kept at 50. A
  // semicolon inside quotes or parentheses does not end a value.
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"color:red", "color=red"},
      {"COLOR: Red", "color=Red"},
      {"--Main-Color: Red", "--Main-Color=Red"},
      {"color: red !important", "color=red!"},
      {"color: red !IMPORTANT ;", "color=red!"},
      {"color: red ! important", "color=red ! important"},
      {"color:!important", ""},
      {"color: !important", "color=!"},
      {"a { b { c: d } e: f }", ""},
      {"b { c: d } e: f", "e=f"},
      {"x; color: blue", "color=blue"},
      {"content: 'a;b'; width: calc(1px; 2px)", "content='a;b';width=calc(1px; 2px)"},
      {"content: \"a\\\";b\"", "content=\"a\\\";b\""},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv: 1", ""},  // 48 bytes
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu: 1", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstu=1"},
      {"--abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv: 1", "--abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuv=1"},
      {"  : x; color", ""},
      {"width: 1px", "width=1px"},
  };
  for (const Case& c : cases) EXPECT_EQ(decls(c.in), c.want) << c.in;
}

TEST(CssDecls, Shorthands) {
  // Two or three box values repeat into four sides: "1px 2px" gives top 1px, right 2px, bottom
  // 1px, left 2px. Five values stay unexpanded. background keeps only its colour, or transparent
  // when it has none. "flex: 1" gives basis 0%, but a lone length gives grow 0. grid-template with
  // a quoted area string yields nothing.
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"margin: 1px 2px", "margin-top=1px;margin-right=2px;margin-bottom=1px;margin-left=2px"},
      {"padding: 1px 2px 3px", "padding-top=1px;padding-right=2px;padding-bottom=3px;padding-left=2px"},
      {"margin: 1px 2px 3px 4px 5px", "margin=1px 2px 3px 4px 5px"},
      {"margin: calc(1px + 2px) auto",
       "margin-top=calc(1px + 2px);margin-right=auto;margin-bottom=calc(1px + 2px);margin-left=auto"},
      {"inset: 0", "top=0;right=0;bottom=0;left=0"},
      {"border-color: red blue !important",
       "border-top-color=red!;border-right-color=blue!;border-bottom-color=red!;border-left-color=blue!"},
      {"border: none",
       "border-top-width=0;border-top-style=none;border-top-color=currentcolor;border-right-width=0;"
       "border-right-style=none;border-right-color=currentcolor;border-bottom-width=0;border-bottom-style=none;"
       "border-bottom-color=currentcolor;border-left-width=0;border-left-style=none;border-left-color=currentcolor"},
      {"border-top: 2px dashed #f00", "border-top-width=2px;border-top-style=dashed;border-top-color=#f00"},
      {"border-left: solid", "border-left-width=medium;border-left-style=solid;border-left-color=currentcolor"},
      {"background: url(a.png) no-repeat", "background-color=transparent"},
      {"background: #fff url(a.png)", "background-color=#fff"},
      {"background: var(--x)", "background-color=var(--x)"},
      {"background: rgba(0, 0, 0, .5) url(x)", "background-color=rgba(0, 0, 0, .5)"},
      {"font: italic bold 12px/1.5 Georgia, serif",
       "font-style=italic;font-weight=bold;font-size=12px;line-height=1.5;font-family=Georgia, serif"},
      {"font: 700 1rem sans-serif", "font-weight=700;font-size=1rem;font-family=sans-serif"},
      {"font: bold", "font-weight=bold"},
      {"list-style: square inside", "list-style-type=square"},
      {"flex: 1", "flex-grow=1;flex-shrink=1;flex-basis=0%"},
      {"flex: 1 200px", "flex-grow=1;flex-shrink=1;flex-basis=200px"},
      {"flex: 200px", "flex-grow=0;flex-shrink=1;flex-basis=200px"},
      {"flex: none", "flex-grow=0;flex-shrink=0;flex-basis=auto"},
      {"flex: auto", "flex-grow=1;flex-shrink=1;flex-basis=auto"},
      {"flex: 2 3 10%", "flex-grow=2;flex-shrink=3;flex-basis=10%"},
      {"flex-flow: column wrap", "flex-direction=column;flex-wrap=wrap"},
      {"gap: 1px", "row-gap=1px;column-gap=1px"},
      {"grid-gap: 1px 2px", "row-gap=1px;column-gap=2px"},
      {"gap: ", ""},
      {"place-items: center", "align-items=center;justify-items=center"},
      {"place-content: start end", "align-content=start;justify-content=end"},
      {"grid-template: 'a a' 1fr / auto", ""},
      {"grid-template: repeat(2, 1fr / 2) / auto", "grid-template-rows=repeat(2, 1fr / 2);grid-template-columns=auto"},
      {"grid-template: none", "grid-template-rows=none"},
      {"text-decoration-line: underline", "text-decoration=underline"},
  };
  for (const Case& c : cases) EXPECT_EQ(decls(c.in), c.want) << c.in;
}

TEST(CssDecls, ColourWords) {
  // Function names match in any case (HSLA), but var( must be lowercase and complete. Bare rgb,
  // bold and the empty text are rejected.
  for (const char* w : {"#abc", "rgb(1,2,3)", "HSLA(1,2%,3%,.5)", "var(--a)", "Transparent", "none", "currentColor"})
    EXPECT_TRUE(css_is_colorword(w, strlen(w))) << w;
  for (const char* w : {"url(x)", "var(", "rgb", "bold", "VAR(--a)", ""}) EXPECT_FALSE(css_is_colorword(w, strlen(w))) << w;
}

TEST(CssSheet, Rules) {
  // Empty blocks give no rule. An unclosed last block still gives one, while a trailing selector
  // with no block gives none. Rules nested in a block are skipped. @font-face, @keyframes, @import
  // and @page contribute nothing, while @supports and @layer contents are kept.
  EXPECT_EQ(SheetGuard("a{color:red}").rules(), "0:color=red");
  EXPECT_EQ(SheetGuard("a, b {}").rules(), "");
  EXPECT_EQ(SheetGuard("a, ::before, b:hover {x:1}").rules(), "0:x=1 | 1:x=1");
  EXPECT_EQ(SheetGuard("[a=','], :is(b, c) {x:1}").rules(), "0:x=1 | 1:x=1");
  EXPECT_EQ(SheetGuard("a{x:1} b{y:2").rules(), "0:x=1 | 1:y=2");
  EXPECT_EQ(SheetGuard("a{x:1} b").rules(), "0:x=1");
  EXPECT_EQ(SheetGuard("a { b { c: d } e: f }").rules(), "0:e=f");
  EXPECT_EQ(SheetGuard("@font-face { src: x } @keyframes k { from { x: 1 } } @import url(x.css); a{x:1}").rules(),
            "0:x=1");
  EXPECT_EQ(SheetGuard("@supports (display: grid) { a{x:1} } @layer base { b{y:2} } @page { c{z:3} }").rules(),
            "0:x=1 | 1:y=2");
  EXPECT_EQ(SheetGuard("@media print { a{x:1} } @media screen and (min-width: 40em) { b{y:2} }", 640).rules(),
            "0:y=2");
  EXPECT_EQ(SheetGuard("@media screen and (min-width: 40em) { b{y:2} }", 639).rules(), "");
  // The quoted ";{" inside @charset does not end the at-rule early or open a block.
  EXPECT_EQ(SheetGuard("@charset \"x;{\"; a{x:1}").rules(), "0:x=1");
  EXPECT_EQ(SheetGuard("@media (min-width: 1px) { a{x:1}").rules(), "0:x=1");
}

TEST(CssSheet, MediaQueries) {
  struct Case {
    const char* q;
    double vw;
    // Copied into g_css_dark before each query. In these cases it decides the prefers-color-scheme
    // answers, with 1 failing "light".
    int dark;
    bool want;
  } cases[] = {
      {"", 0, 1, true},
      {"(prefers-color-scheme: dark)", 0, 1, true},
      {"(prefers-color-scheme: light)", 0, 1, false},
      {"(prefers-color-scheme: LIGHT)", 0, 0, true},
      {"(min-width: 40em)", 640, 1, true},
      {"(min-width: 40em)", 639, 1, false},
      {"(min-width: 40rem)", 40, 1, true},
      {"(max-width: 767.98px)", 767, 1, true},
      {"(max-width: 767.98px)", 768, 1, false},
      {"(min-width:768px) and (max-width:991.98px)", 800, 1, true},
      {"print", 0, 1, false},
      {"not print", 0, 1, true},
      {"screen, print", 0, 1, true},
      {"not all and (monochrome)", 0, 1, true},
      {"only screen and (min-height: 700px)", 0, 1, true},
      {"(max-height: 699px)", 0, 1, false},
      {"(prefers-reduced-motion: reduce)", 0, 1, false},
      {"(prefers-reduced-motion: no-preference)", 0, 1, true},
      {"(hover: hover) and (pointer: fine)", 0, 1, true},
      {"(orientation: portrait)", 0, 1, false},
      {"(-webkit-min-device-pixel-ratio: 2)", 0, 1, false},
      {"(min-resolution: 1dppx)", 0, 1, true},
      {"(color)", 0, 1, true},
      {"(grid)", 0, 1, false},
      {"(min - width : 10px)", 20, 1, true},
  };
  // An empty query and "not print" pass, while "print" fails. A comma list passes when any part
  // does. Unknown features such as grid and a vendor-prefixed ratio fail. Blanks inside a feature
  // name are still read as min-width.
  for (const Case& c : cases) {
    g_css_dark = c.dark;
    EXPECT_EQ(css_media(c.q, strlen(c.q), c.vw) != 0, c.want) << c.q << " at " << c.vw;
  }
  // Reset so that the last case's value does not carry into later tests.
  g_css_dark = 1;
}

// At-rules nested far past the limit are passed over; the stack is never exhausted.
TEST(CssSheet, DeepAtRuleNesting) {
  std::string deep;
  for (int i = 0; i < 200000; i++) deep += "@media all{";
  deep += "a{x:1}";
  EXPECT_EQ(SheetGuard(deep.c_str()).rules(), "");
  std::string shallow;
  // CSS_AT_NEST_MAX - 1 levels stay within the limit, so the inner rule is kept. The 200000-level
  // text goes past it, and its rule is dropped.
  for (int i = 0; i < CSS_AT_NEST_MAX - 1; i++) shallow += "@supports (x){";
  shallow += "a{x:1}";
  EXPECT_EQ(SheetGuard(shallow.c_str()).rules(), "0:x=1");
}

}  // namespace
