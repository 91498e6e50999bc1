/*
 * Checks the selector engine from parsing to cascade. Parsed turns a selector string into a CssSel
 * and frees it when it leaves scope, and most tests read its parsed fields directly.
 * css_testing::matches runs a selector over a page, and each expected string lists the matching
 * node indices in document order, with text nodes included in the numbering. Later tests build
 * pages of 100,000 nodes, or random pages, to hold matching to linear time. The random tests also
 * check that the remembered walks give the same cascade as the plain walk that g_css_plain turns
 * on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>

#include "css_engine.h"
#include "css_testing.h"

using css_testing::matches;

namespace {

// Owns one parsed selector. The constructor expects css_parse_sel to return 1, even for selectors
// the tests then find marked bad, and the destructor hands the selector to css_free_sel.
struct Parsed {
  CssSel sel;
  explicit Parsed(const std::string& t) { EXPECT_EQ(css_parse_sel(t.data(), t.size(), &sel), 1); }
  ~Parsed() { css_free_sel(&sel); }
};

TEST(CssSel, Specificity) {
  struct Case {
    const char* sel;
    int spec;
  } cases[] = {
      // The examples of Selectors Level 4, one number: ids 10000, classes 100, types 1.
      {"*", 0},
      {"LI", 1},
      {"UL LI", 2},
      {"UL OL+LI", 3},
      {"H1 + *[REL=up]", 101},
      {"UL OL LI.red", 103},
      {"LI.red.level", 201},
      {"#x34y", 10000},
      {"#s12:not(FOO)", 10001},
      {".foo :is(.bar, #baz)", 10100},
      {"div.note > p:first-child", 202},
      {"#a #b", 20000},
      {":where(#x) p", 1},
      {":not(#x)", 10000},
      {":not(.a, #b.c)", 10100},
      {"a:nth-child(2n+1 of .x)", 101},
      {"[href]:hover", 200},
  };
  // Each spec is a weighted sum. :is and :not add their most specific argument and :where adds
  // nothing, so ':not(.a, #b.c)' gives 10000 + 100 from #b.c.
  for (const Case& c : cases) {
    Parsed p(c.sel);
    EXPECT_FALSE(p.sel.bad) << c.sel;
    EXPECT_EQ(p.sel.spec, c.spec) << c.sel;
  }
}

TEST(CssSel, Shape) {
  Parsed p("a > b + c ~ d e");
  // Each compound records the combinator to its left: 0 none, 1 descendant, 2 child, 3 next
  // sibling, 4 later sibling. So a gets 0, b gets 2 (>), c gets 3 (+), d gets 4 (~) and e gets 1
  // (space).
  ASSERT_EQ(p.sel.n, 5);
  int want[] = {0, 2, 3, 4, 1};
  for (int i = 0; i < 5; i++) EXPECT_EQ(p.sel.c[i].comb, want[i]);
  // A trailing combinator is dropped without marking the selector bad, and a leading one leaves
  // the first compound with no combinator.
  Parsed q("a >");
  EXPECT_EQ(q.sel.n, 1);
  EXPECT_FALSE(q.sel.bad);
  Parsed r("> a");
  EXPECT_EQ(r.sel.n, 1);
  EXPECT_EQ(r.sel.c[0].comb, 0);
  // Attribute names are lowered, the quoted value loses its surrounding spaces, and a trailing i
  // sets the case-insensitive flag.
  Parsed s("[ DATA-X = ' v ' i ]");
  ASSERT_EQ(s.sel.n, 1);
  EXPECT_STREQ(s.sel.c[0].s[0].a, "data-x");
  EXPECT_STREQ(s.sel.c[0].s[0].b, "v");
  EXPECT_EQ(s.sel.c[0].s[0].ci, 1);
  EXPECT_EQ(s.sel.c[0].s[0].op, '=');
  // The backslash escape is kept as written, so this class never equals a class attribute of a:b,
  // as a matching case below expects.
  Parsed t(".a\\:b");
  EXPECT_STREQ(t.sel.c[0].s[0].a, "a\\:b");
}

TEST(CssSel, Bad) {
  // Pseudo-elements, empty or blank input, selector lists and stray characters mark the whole
  // selector bad.
  for (const char* s : {"a::before", "a:before", "p::first-line", "", "   ", "a,b", "a!", "a:after:hover", "a ::marker"}) {
    Parsed p(s);
    EXPECT_TRUE(p.sel.bad) << "'" << s << "'";
  }
  // These stay good: an unknown functional pseudo-class, an empty :is() or :not(), and a
  // pseudo-element inside :not(). The matching cases show :is() matching nothing and :not()
  // matching every element.
  for (const char* s : {":hover", ":is()", ":not()", "a:foo(bar)", ":not(::before, b)"}) {
    Parsed p(s);
    EXPECT_FALSE(p.sel.bad) << s;
  }
}

TEST(CssSel, NthArguments) {
  struct Case {
    const char* t;
    int a, b;
  } cases[] = {{"odd", 2, 1},   {"EVEN", 2, 0},   {"2n+1", 2, 1},    {"-n+3", -1, 3},  {"n", 1, 0},
               {"+n-2", 1, -2}, {"3", 0, 3},      {" 2n 1 ", 2, 0},  {"2n - 1", 2, -1}, {"-2n+ 5", -2, 5},
               {"1e99n", 1, 0}, {"99999999999n+2", 1000000000, 2}, {"-7", 0, -7}};
  for (const Case& c : cases) {
    int32_t a, b;
    // css_anb fills a and b of an+b. A number not joined to the n term by a sign is ignored (' 2n
    // 1 ' gives b 0), an oversized a is held to 1000000000, and '1e99n' reads as a of 1.
    css_anb(c.t, strlen(c.t), &a, &b);
    EXPECT_EQ(a, c.a) << c.t;
    EXPECT_EQ(b, c.b) << c.t;
  }
}

TEST(CssSel, Matching) {
  // Node indices here: ul is 0, then each li and its text take two, so the five li are 1, 3, 5, 7,
  // 9 and the x one is 3. 'li:nth-child(2n+1)' therefore picks the 1st, 3rd and 5th li, nodes 1 5
  // 9.
  const std::string list = "<ul><li>1</li><li class=x>2</li><li>3</li><li>4</li><li>5</li></ul>";
  struct Case {
    std::string html, sel, want;
  } cases[] = {
      {"<p></p>", "p", "0"},  // the first node gets its rules too
      {list, "li:nth-child(2n+1)", "1 5 9"},
      {list, "li:nth-child(-n+3)", "1 3 5"},
      {list, "li:nth-child(n)", "1 3 5 7 9"},
      {list, "li:nth-child(odd)", "1 5 9"},
      {list, "li:nth-child(3)", "5"},
      {list, "li:nth-child(2n+1 of .x)", "1 5 9"},
      {list, "li:nth-child(2n 1)", "3 7"},
      {list, "li:nth-last-child(2)", "7"},
      {list, "li:first-child, li:last-child", "1 9"},
      {list, ".x + li", "5"},
      {list, ".x ~ li", "5 7 9"},
      {list, "ul > .x", "3"},
      {list, "ul li", "1 3 5 7 9"},
      {list, "li:hover", ""},
      {list, ":is()", ""},
      {list, ":not()", "0 1 3 5 7 9"},
      {list, "li:not(.x):not(:first-child)", "5 7 9"},
      {list, ":is(ul, .x)", "0 3"},
      {list, ":root", "0"},
      {"<a href=x></a><a></a><area href>", ":link", "0 2"},
      {"<a></a>", "A", "0"},
      {"<p class=foo></p>", ".Foo", ""},
      {"<p data-x=1></p>", "[DATA-X]", "0"},
      {"<p lang=en></p><p lang=en-US></p><p lang=english></p>", "[lang|=en]", "0 1"},
      {"<p lang=en></p><p lang=EN-us></p><p lang=en-US></p>", "[lang|=EN i]", "0 1"},
      {"<p a=x></p>", "[a^=''], [a$=\"\"], [a*=''], [a~='']", ""},
      {"<p a=\"x y\"></p>", "[a~=y]", "0"},
      {"<p a=Xy></p>", "[a=xY i]", "0"},
      {"<p a=Xy></p>", "[a=xY]", ""},
      {"<p class=\"a:b\"></p>", ".a\\:b", ""},
      {"<p></p><p></p>", ":first-child", "0 1"},
      {"<p></p><p></p>", ":only-child", "0 1"},
      {"<p></p><p></p>", "p:first-of-type", "0 1"},
      {"<p>x</p><p></p>", ":empty", "2"},
      {"<div><p></p><span></span><p></p>x</div>", "p:first-of-type", "1"},
      {"<div><p></p><span></span><p></p>x</div>", "p:last-of-type", "3"},
      {"<div><p><b></b></p><span></span></div>", "span:only-of-type, b:only-of-type", "2 3"},
      {"<input><input disabled><select></select><p>", ":enabled", "0 2"},
      {"<input checked><option selected><input>", ":checked", "0 1"},
      {"<div id=a><p id=b></p></div>", "#a #b", "1"},
      {"<div><p><b></b></p></div>", "div > b", ""},
      {"<div><p><b></b></p></div>", "div b", "2"},
      // Ancestors' names, ids and classes, near and far (the cascade's ancestor filter).
      {"<div id=a class='p q'><section><span></span></section></div>", "#a span, .q > section > span", "2"},
      {"<div id=a class='p q'><section><span></span></section></div>", "div.p.q#a section span", "2"},
      {"<div id=a class='p q'><section><span></span></section></div>", "#b span, .r span, p span", ""},
      {"<main><div class=x></div><div><span></span></div></main>", ".x ~ div span, .x + div > span", "3"},
      // Selector lists with combinators inside, met again at shared ancestors (remembered).
      {"<div class=a><p><b></b></p></div><p><b></b></p>", ":is(.a *) b", "2"},
      {"<div class=a><p><b></b></p></div><p><b></b></p>", ":not(:is(div p)) > b, :is(:is(.a) > p) b", "2 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.html, c.sel), c.want) << c.html << " / " << c.sel;
}

// Nesting of :not()/:is() past the limit makes the selector bad instead of exhausting the stack.
TEST(CssSel, DeepNestingIsRefused) {
  std::string deep, shallow;
  for (int i = 0; i < 100000; i++) deep += ":not(";
  deep += "a";
  for (int i = 0; i < 100000; i++) deep += ")";
  Parsed p(deep);
  EXPECT_TRUE(p.sel.bad);
  std::string unclosed;
  for (int i = 0; i < 50000; i++) unclosed += ":is(";
  Parsed u(unclosed);
  EXPECT_TRUE(u.sel.bad);
  // CSS_NEST_MAX - 1 levels are still accepted and still match, so the limit refuses only deeper
  // nesting.
  for (int i = 0; i < CSS_NEST_MAX - 1; i++) shallow += ":is(";
  shallow += "p";
  for (int i = 0; i < CSS_NEST_MAX - 1; i++) shallow += ")";
  Parsed q(shallow);
  EXPECT_FALSE(q.sel.bad);
  EXPECT_EQ(matches("<p></p>", shallow), "0");
  // A long run of descendant compounds is refused too, even with no nesting.
  std::string many;
  for (int i = 0; i < 100000; i++) many += "a ";
  Parsed m(many);
  EXPECT_TRUE(m.sel.bad);
}

// A selector whose left part cannot match anywhere gives up at once instead of trying every
// choice of ancestors: this one would take C(1000, 30) tries.
TEST(CssSel, DescendantBacktrackingIsBounded) {
  std::string html, sel = "x";
  for (int i = 0; i < 1000; i++) html += "<div>";
  html += "<span></span>";
  for (int i = 0; i < 30; i++) sel += " div";
  sel += " span";
  // The 1000 div elements take indices 0 to 999, so the span is node 1000; the second selector
  // still finds it through 15 of the divs.
  std::string want = "1000";
  EXPECT_EQ(matches(html, sel), "");
  EXPECT_EQ(matches(html, "div div div div div div div div div div div div div div div span"), want);
  // No x exists, so this one must also come back empty at once.
  EXPECT_EQ(matches(html, "div > div ~ x span"), "");
}

}  // namespace

namespace {

// Specificity saturates: a selector of 300,000 ids neither overflows nor turns light.
TEST(CssSel, SpecificitySaturates) {
  std::string ids;
  for (int i = 0; i < 300000; i++) ids += "#a";
  Parsed p(ids);
  EXPECT_FALSE(p.sel.bad);
  EXPECT_EQ(p.sel.spec, INT32_MAX);
  // Specificity folded in from inside :is() saturates the same way, rather than wrapping when the
  // trailing class is added.
  Parsed q(":is(" + ids + ") .b");
  EXPECT_EQ(q.sel.spec, INT32_MAX);
}

// Of-type tests over a list of 100,000 siblings stay linear.
TEST(CssSel, LongSiblingListsOfType) {
  // The ul is node 0 and child i is node i + 1, with p at even i and li at odd i. The first p is
  // node 1, the last li (i = 99999) is node 100000, and with 50,000 li none is only-of-type.
  std::string html = "<ul>";
  for (int i = 0; i < 100000; i++) html += i % 2 ? "<li></li>" : "<p></p>";
  html += "</ul>";
  EXPECT_EQ(matches(html, "li:last-of-type, p:first-of-type, li:only-of-type"), "1 100000");
  EXPECT_EQ(matches("<div><p></p><p><p></p></p></div>", "p:only-of-type"), "");
}

}  // namespace

namespace {

// Walks back along 100,000 siblings and up a chain 100,000 deep, each to the first node: the
// walk of each element is its neighbour's walk, remembered, so this stays linear (the plain walk
// takes n^2/2 steps per rule, minutes here).
TEST(CssSel, LongWalksStayLinear) {
  std::string html = "<div><p class=b></p>";
  for (int i = 0; i < 100000; i++) html += "<p></p>";
  html += "</div>";
  Val page = css_testing::page(html);
  // The two literals join into one sheet. No element has class a, so only b:1 (every p after .b)
  // and c:1 (the last p, through '.b + p ~ p:last-child') can apply.
  Val rules = css_testing::texts({"", ".a ~ p, div > .a ~ p, .a ~ p ~ p{a:1} .b ~ p{b:1}"
                                      ".b + p ~ p:last-child, .b ~ :not(.b ~ p) ~ p, :is(.b ~ p) ~ p:first-child{c:1}"});
  Val got = hct_css_cascade(&page, &rules, 800);
  // Nodes are div 0, p.b 1 and 100,000 plain p from 2 to 100001, which gives the wanted names:
  // none for the first two, b for the rest, and b then c for the last.
  ASSERT_EQ(got.list->n, 100002u);
  int wrong = 0;
  for (int i = 0; i < 100002; i++) {
    const List* e = got.list->items[i].list;
    std::string want = i < 2 ? "" : i < 100001 ? "b" : "bc";
    std::string have;
    // Each matched entry is a list whose first item is compared with a property name; joining them
    // in order gives the string checked against want.
    for (uint64_t j = 0; j < e->n; j++) have += e->items[j].list->items[0].s;
    wrong += have != want;
  }
  EXPECT_EQ(wrong, 0);
  v_free(&got);
  v_free(&rules);
  v_free(&page);

  // A chain of nested div elements under one of class r (deeper than the tree builder nests).
  const int deep = 100000;
  // Each node is a six-item list. The third item, i - 1, ties each node to the one before it and
  // so builds the chain; only node 0 gets class r.
  List* l = hcl_new(deep + 1);
  for (int i = 0; i <= deep; i++) {
    List* nd = hcl_new(6);
    hcl_push(nd, v_float(1));
    hcl_push(nd, v_str(i == deep ? "span" : "div"));
    hcl_push(nd, v_float(i - 1));
    hcl_push(nd, v_float(deep + 1));
    List* attrs = hcl_new(1);
    if (i == 0) {
      List* a = hcl_new(2);
      hcl_push(a, v_str("class"));
      hcl_push(a, v_str("r"));
      hcl_push(attrs, v_list(a));
    }
    hcl_push(nd, v_list(attrs));
    hcl_push(nd, v_str(""));
    hcl_push(l, v_list(nd));
  }
  Val nodes = v_list(l), sheets = css_testing::texts({"", ".r div{a:1} .r div span{b:1} :is(.r *) div > span{c:1}"});
  Val a = hct_css_cascade(&nodes, &sheets, 800);
  ASSERT_EQ(a.list->n, (uint64_t)deep + 1);
  // Node 0 has no ancestor of class r, so it gets nothing. Each div below gets only a:1, and the
  // span gets b:1 and c:1 but not a:1, since it is not a div.
  EXPECT_EQ(a.list->items[0].list->n, 0u);
  wrong = 0;
  for (int i = 1; i < deep; i++) wrong += a.list->items[i].list->n != 1;
  EXPECT_EQ(wrong, 0);
  const List* span = a.list->items[deep].list;
  ASSERT_EQ(span->n, 2u);
  EXPECT_STREQ(span->items[0].list->items[0].s, "b");
  EXPECT_STREQ(span->items[1].list->items[0].s, "c");
  v_free(&a);
  v_free(&sheets);
  v_free(&nodes);
}

}  // namespace

namespace {

// Random pages with long sibling lists and deep chains, and random selectors with every
// combinator, also inside :not() and :is(): the cascade answers the same with its ancestor
// filter, class bits and remembered walks as with the plain walk alone.
struct Gen {
  std::mt19937 rng;
  explicit Gen(unsigned seed) : rng(seed) {}
  // Draws from the seeded engine, so a given seed rebuilds the same pages and sheets.
  int pick(int n) { return (int)(rng() % (unsigned)n); }
  std::string any(std::initializer_list<const char*> l) { return *(l.begin() + pick((int)l.size())); }

  // budget is shared by reference through the whole recursion, so a page stops growing once the
  // budget is spent.
  void element(std::string& out, int depth, int& budget) {
    std::string tag = any({"div", "p", "span", "li"});
    out += "<" + tag;
    if (pick(3)) out += " class='" + any({"a", "b", "c", "a b", "c a"}) + "'";
    if (!pick(12)) out += " id=" + any({"x", "y"});
    if (!pick(6)) out += " data-x=" + any({"1", "2"});
    out += ">";
    budget--;
    // Now and then a long list of siblings or a deep chain, else a few children.
    int kids = depth > 40 || budget <= 0 ? 0 : !pick(8) ? 20 + pick(120) : !pick(4) ? 1 : pick(4);
    // kids is 0 past depth 40 or once the budget is spent. Otherwise one time in eight gives 20 to
    // 139 siblings, one in four of the rest gives a single child (which strings into deep chains),
    // and the rest give 0 to 3 children.
    for (int i = 0; i < kids && budget > 0; i++) {
      // An occasional text node before a child, so sibling walks and :empty meet non-element
      // nodes.
      if (!pick(10)) out += "t";
      element(out, depth + 1, budget);
    }
    out += "</" + tag + ">";
  }

  // Four times in ten the compound starts with a type and adds 0 or 1 more simple selectors, else
  // it has 1 or 2. :not( and :is( with one or two complex arguments appear only at depth 0 or 1,
  // which keeps nesting shallow.
  std::string compound(int depth) {
    std::string s;
    int r = pick(10);
    if (r < 4) s = any({"div", "p", "span", "li", "*"});
    for (int i = r < 4 ? pick(2) : 1 + pick(2); i > 0; i--) {
      int k = pick(10);
      if (k < 4) s += any({".a", ".b", ".c"});
      else if (k < 5) s += any({"#x", "#y", "[data-x]", "[data-x='2']"});
      else if (k < 7 || depth > 1) s += any({":first-child", ":last-child", ":nth-child(2n+1)", ":last-of-type", ":empty"});
      else s += any({":not(", ":is("}) + complex(depth + 1) + (pick(2) ? ", " + complex(depth + 1) : "") + ")";
    }
    return s;
  }

  std::string complex(int depth) {
    std::string s = compound(depth);
    // Prepends 0 to 4 compounds at top level and 0 to 2 inside :not( or :is(, each joined by a
    // combinator; ' ~ ' is listed twice, so it comes up twice as often.
    for (int i = pick(depth ? 3 : 5); i > 0; i--) s = compound(depth) + any({" ", " > ", " + ", " ~ ", " ~ "}) + s;
    return s;
  }
};

TEST(CssSel, RememberedMatchingAnswersAsThePlainWalk) {
  // The fixed seed keeps the twelve pages and sheets the same on every run, so a failure can be
  // rebuilt from its printed page and sheet.
  Gen g(28);
  for (int doc = 0; doc < 12; doc++) {
    std::string html;
    int budget = 600;
    while (budget > 0) g.element(html, 0, budget);
    std::string sheet;
    for (int r = 0; r < 120; r++) sheet += g.complex(0) + "{k" + std::to_string(r) + ":1}\n";
    Val nodes = css_testing::page(html), sheets = css_testing::texts({"", sheet});
    std::string fast = css_testing::answer(nodes, sheets);
    // g_css_plain is global, so it is set only around the second answer and cleared right after;
    // later documents and tests then use the remembered walks again.
    g_css_plain = 1;
    std::string plain = css_testing::answer(nodes, sheets);
    g_css_plain = 0;
    EXPECT_EQ(fast, plain) << html << "\n" << sheet;
    // Requiring more than 200 '=' in the fast answer keeps the comparison from passing on pages
    // where almost nothing matched.
    EXPECT_GT(std::count(fast.begin(), fast.end(), '='), 200) << "too few matches to compare";
    v_free(&nodes);
    v_free(&sheets);
  }
}

}  // namespace
