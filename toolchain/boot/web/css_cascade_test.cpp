#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "css_engine.h"
#include "css_testing.h"

using css_testing::cascade;

namespace {

TEST(CssCascade, OriginsImportanceAndStyle) {
  EXPECT_EQ(cascade("<p></p>", {"p{color:black}", "p{color:red}"}), "0: color=red\n");
  EXPECT_EQ(cascade("<p id=x></p>", {"p{color:black !important}", "#x{color:red}"}), "0: color=black\n");
  EXPECT_EQ(cascade("<p id=x style='color:blue'></p>", {"", "#x{color:red}"}), "0: color=blue\n");
  EXPECT_EQ(cascade("<p id=x style='color:blue'></p>", {"", "#x{color:red !important}"}), "0: color=red\n");
  EXPECT_EQ(cascade("<p id=x style='color:blue !important'></p>", {"", "#x{color:red !important}"}),
            "0: color=blue\n");
  // Style attributes one after another (the first one's block is gone when the second is read).
  EXPECT_EQ(cascade("<p style='color:red'></p><p style='width:1px'></p><p></p>", {"", "p{top:0}"}),
            "0: top=0; color=red\n1: top=0; width=1px\n2: top=0\n");
  // The later rule wins among equals, across the page's sheets too.
  EXPECT_EQ(cascade("<p class=a></p>", {"", ".a{color:red}", "p.x, .a{color:green}"}), "0: color=green\n");
  EXPECT_EQ(cascade("<p class=a></p>", {"", "p.a{color:red}", ".a{color:green}"}), "0: color=red\n");
  // Pairs come in the order each property first got a value; important-only ones last.
  EXPECT_EQ(cascade("<p class=a></p>", {"", "p{width:1px !important} .a{color:red; width:2px} p{top:0}"}),
            "0: top=0; color=red; width=1px\n");
}

TEST(CssCascade, EntriesForEveryNode) {
  EXPECT_EQ(cascade("<p>x</p>", {"p{a:1}"}), "0: a=1\n1:\n");
  EXPECT_EQ(cascade("", {"p{a:1}"}), "");
  List* l = hcl_new(4);
  hcl_push(l, v_float(3));
  List* shortnode = hcl_new(2);
  hcl_push(shortnode, v_float(1));
  hcl_push(shortnode, v_str("p"));
  hcl_push(l, v_list(shortnode));
  Val nodes = v_list(l), sheets = css_testing::texts({"p{a:1}", "*{b:2}"}), num = v_float(1);
  EXPECT_EQ(css_testing::answer(nodes, sheets), "0:\n1:\n");
  EXPECT_EQ(css_testing::answer(num, sheets), "");
  EXPECT_EQ(css_testing::answer(nodes, num), "");
  v_free(&nodes);
  v_free(&sheets);
}

TEST(CssCascade, SheetsThatAreNotTextAndComments) {
  List* l = hcl_new(4);
  hcl_push(l, v_float(1));  // place 0, the browser's sheet, is not a text: passed over
  hcl_push(l, v_str("p.a{color:red}"));
  hcl_push(l, v_str("p{color:blue}"));
  Val sheets = v_list(l), nodes = css_testing::page("<p class=a></p>");
  EXPECT_EQ(css_testing::answer(nodes, sheets), "0: color=red\n");
  v_free(&nodes);
  v_free(&sheets);
  EXPECT_EQ(cascade("<a></a><b></b>", {"", "/* a { x:1 } */ b { color: red }"}), "0:\n1: color=red\n");
  EXPECT_EQ(cascade("<a></a><b></b>", {"", "a{x:1} /*/ b { color: red } */ b{y:2}"}), "0: x=1\n1: y=2\n");
  EXPECT_EQ(cascade("<a></a><b></b>", {"", "a{x:1} /* b { color: red }"}), "0: x=1\n1:\n");
}

TEST(CssCascade, CustomProperties) {
  EXPECT_EQ(cascade("<div class=a><p></p></div><p></p>", {"", ".a{--c:red} .a p, p{color:var(--c)}"}),
            "0:\n1: color=red\n2: color=\n");
  EXPECT_EQ(cascade("<p></p>", {"", "p{color: var(--missing, blue)}"}), "0: color=blue\n");
  EXPECT_EQ(cascade("<p></p>", {"", "p{--a: var(--a, 1px); width: var(--a, 2px)}"}), "0: width=2px\n");
  EXPECT_EQ(cascade("<p></p>", {"", "p{--a: 1px; --b: var(--a) var(--a); x: var(--b)}"}),
            "0: x=1px 1px\n");
  // Resolved for the element in hand: the ancestor's --b uses the child's --a.
  EXPECT_EQ(cascade("<div><p></p></div>", {"", "div{--a:1; --b:var(--a)} p{--a:2; x:var(--b)}"}),
            "0:\n1: x=2\n");
  EXPECT_EQ(cascade("<p style='--s: 3px; width: var(--s)'></p><i></i>", {"", "p{--s:1px}"}), "0: width=3px\n1:\n");
  // A ring of names ends after eight rounds.
  std::string ring = cascade("<p></p>", {"", "p{--a: var(--b); --b: var(--a); x: var(--a)}"});
  EXPECT_EQ(ring, "0: x=var(--a)\n");
}

// Names that refer to each other many times over make a value that grows 64-fold at each of seven
// rounds: it is cut at its bound, quickly.
TEST(CssCascade, SubstitutionIsBounded) {
  std::string sheet = "p{--v0: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx;";
  for (int i = 1; i <= 7; i++) {
    sheet += "--v" + std::to_string(i) + ":";
    for (int j = 0; j < 64; j++) sheet += " var(--v" + std::to_string(i - 1) + ")";
    sheet += ";";
  }
  sheet += "width: var(--v7)}";
  auto t0 = std::chrono::steady_clock::now();
  std::string r = cascade("<p></p><p></p>", {"", sheet});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(secs, 10.0);
  EXPECT_LE(r.size(), 2 * CSS_SUBST_MAX + 100);
  EXPECT_EQ(r.substr(0, 12), "0: width=xxx");
}

TEST(CssCascade, ClassBucketsAndKeys) {
  std::string cls;
  for (int i = 0; i < 70; i++) cls += " c" + std::to_string(i);
  std::string html = "<p class='" + cls + "'></p><p id=x class='" + cls + "'></p>";
  EXPECT_EQ(cascade(html, {"", ".c59{a:1} .c60{b:1} .c61{c:1} .c65{d:1} p.c65{e:1}"}),
            "0: a=1; b=1\n1: a=1\n");
  // A rule keyed on a class is also found through any other key it shares a bucket with, once.
  EXPECT_EQ(cascade("<p id=p class='p p'></p>", {"", "#p{a:1} .p{b:1} p{c:1} *{d:1}"}), "0: d=1; c=1; b=1; a=1\n");
}

// A parent index that is not an earlier node makes an element one without a parent.
TEST(CssCascade, BadParentsAreTopLevel) {
  List* l = hcl_new(4);
  for (int i = 0; i < 3; i++) {
    List* nd = hcl_new(6);
    hcl_push(nd, v_float(1));
    hcl_push(nd, v_str(i == 1 ? "b" : "a"));
    hcl_push(nd, v_float(i == 0 ? 2 : i == 1 ? 1 : 0));  // later, itself, earlier
    hcl_push(nd, v_float(i == 2 ? 1e300 : -5));
    hcl_push(nd, v_list(hcl_new(0)));
    hcl_push(nd, v_str(""));
    hcl_push(l, v_list(nd));
  }
  Val nodes = v_list(l), sheets = css_testing::texts({"", ":root{r:1} a a{d:1} a:last-of-type{l:1} :empty{e:1}"});
  EXPECT_EQ(css_testing::answer(nodes, sheets), "0: r=1; e=1; l=1\n1: r=1; e=1\n2: d=1; l=1\n");
  v_free(&nodes);
  v_free(&sheets);
}

TEST(CssCascade, ColourSchemeAndViewport) {
  const char* sheet = "@media (prefers-color-scheme: dark){p{c:dark}} @media (prefers-color-scheme: light){p{c:light}}"
                      "@media (max-width: 500px){p{w:narrow}}";
  EXPECT_EQ(cascade("<p></p>", {"", sheet}, 800), "0: c=dark\n");
  g_css_dark = 0;
  EXPECT_EQ(cascade("<p></p>", {"", sheet}, 500), "0: c=light; w=narrow\n");
  g_css_dark = 1;
}

}  // namespace
