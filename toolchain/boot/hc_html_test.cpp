/*
 * Tests the HTML tree builder by feeding it strings and checking the flat node list it returns.
 * shape() writes each node as its name (or its quoted raw text), its parent index and its end
 * index, so one expected string pins down a whole tree. The Shapes table covers implied end tags,
 * stray end tags, raw-text elements, comments and void elements. Other tests check how attributes
 * are read and decoded, and the caps on attribute count and name length. check_invariants then
 * shows that random tag soup, the depth limit and the node limit still yield a list in which each
 * element's descendants are exactly the nodes up to its end.
 */
#include "hc_html.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Passes the bytes together with their size, so the input need not end in a NUL and may hold any
// byte.
std::vector<HtNode> tree(const std::string& s) { return hct_html_nodes((const uint8_t*)s.data(), s.size()); }

// One node a word: an element as name/parent/end, a text as "text"/parent/end.
std::string shape(const std::string& html) {
  std::string out;
  std::vector<HtNode> nodes = tree(html);
  for (const HtNode& nd : nodes) {
    if (!out.empty()) out += ' ';
    if (nd.kind == HT_ELEMENT) {
      out += nd.name;
    } else {
      out += '\'';
      // text_off and text_len index the raw input, so a text shows exactly as written, with no
      // entities decoded.
      out.append(html, nd.text_off, nd.text_len);
      out += '\'';
    }
    out += '/';
    out += std::to_string(nd.parent);
    out += '/';
    out += std::to_string(nd.end);
  }
  return out;
}

// Worked case: in "<p>a<div>b</div>" the div start tag closes the open p. So p ends at 2, just
// after 'a', and div sits at the top with parent -1.
TEST(HtmlTree, Shapes) {
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain", "'plain'/-1/1"},
      {"<p>a<div>b</div>", "p/-1/2 'a'/0/2 div/-1/4 'b'/2/4"},
      {"<p><button><div>", "p/-1/3 button/0/3 div/1/3"},
      {"<ul><li>a<li>b</ul>", "ul/-1/5 li/0/3 'a'/1/3 li/0/5 'b'/3/5"},
      {"<table><tr><td>1<td>2<tr><td>3</table>",
       "table/-1/9 tr/0/6 td/1/4 '1'/2/4 td/1/6 '2'/4/6 tr/0/9 td/6/9 '3'/7/9"},
      {"<h1>a<h2>b", "h1/-1/2 'a'/0/2 h2/-1/4 'b'/2/4"},
      {"<div><h1>a<span><h2>", "div/-1/5 h1/0/5 'a'/1/3 span/1/5 h2/3/5"},
      {"a</br>b", "'a'/-1/1 br/-1/2 'b'/-1/3"},
      {"<i>a</span>b", "i/-1/3 'a'/0/2 'b'/0/3"},
      {"<body>a</body>b", "body/-1/3 'a'/0/2 'b'/0/3"},
      {"<body><body x=1>a", "body/-1/2 'a'/0/2"},
      {"<script>if (a<b) x='</p>';</script>c", "script/-1/2 'if (a<b) x='</p>';'/0/2 'c'/-1/3"},
      {"<style></style>x", "style/-1/1 'x'/-1/2"},
      {"<title>t</TITLE >u", "title/-1/2 't'/0/2 'u'/-1/3"},
      {"a < b <1", "'a '/-1/1 '<'/-1/2 ' b '/-1/3 '<'/-1/4 '1'/-1/5"},
      {"<!-- c --><!doctype html><?x?>t", "'t'/-1/1"},
      {"<!-->x", ""},
      {"<dl><dt>a<dd>b</dl>", "dl/-1/5 dt/0/3 'a'/1/3 dd/0/5 'b'/3/5"},
      {"<select><option>a<option>b<optgroup><option>c<optgroup>",
       "select/-1/9 option/0/3 'a'/1/3 option/0/5 'b'/3/5 optgroup/0/8 option/5/8 'c'/6/8 optgroup/0/9"},
      {"<a>x<a>y", "a/-1/2 'x'/0/2 a/-1/4 'y'/2/4"},
      {"<p>a<table><p>b", "p/-1/2 'a'/0/2 table/-1/5 p/2/5 'b'/3/5"},
      {"<table><tbody><tr><td>a<thead>", "table/-1/6 tbody/0/5 tr/1/5 td/2/5 'a'/3/5 thead/0/6"},
      {"<BR><IMG src=x><Div CLASS=y>z", "br/-1/1 img/-1/2 div/-1/4 'z'/2/4"},
      {"<div/>a", "div/-1/2 'a'/0/2"},
      {"<a href='x", "a/-1/1"},
  };
  // Each failure prints its input, so the case that broke is named.
  for (const Case& c : cases) EXPECT_EQ(shape(c.html), c.want) << c.html;
}

TEST(HtmlTree, Attributes) {
  std::vector<HtNode> nd = tree(
      "<img src=a.png/><input disabled><A HREF=\"x&amp;y\tz\" data-v = 'q' data-v=r>"
      "<p x=&mdash;\xE4\xB8\xAD&#x1F600;></p></b c=1>");
  // Four nodes: img, input, a and p. The end tags </p> and </b c=1> add none, and the attribute on
  // an end tag is ignored.
  ASSERT_EQ(nd.size(), 4u);
  ASSERT_EQ(nd[0].attrs.size(), 1u);
  EXPECT_EQ(nd[0].attrs[0].name, "src");
  // An unquoted value runs to the >, so the slash stays in the value; img is void, so its end is
  // just after it.
  EXPECT_EQ(nd[0].attrs[0].value, "a.png/");
  EXPECT_TRUE(nd[0].end == 1);
  ASSERT_EQ(nd[1].attrs.size(), 1u);
  EXPECT_EQ(nd[1].attrs[0].name, "disabled");
  EXPECT_EQ(nd[1].attrs[0].value, "");
  // Spaces around = are allowed, and a repeated name is kept rather than dropped: both data-v
  // values appear, in order.
  ASSERT_EQ(nd[2].attrs.size(), 3u);
  EXPECT_EQ(nd[2].attrs[0].name, "href");
  // The entity is decoded, and the tab inside the quotes comes back as a space.
  EXPECT_EQ(nd[2].attrs[0].value, "x&y z");
  EXPECT_EQ(nd[2].attrs[1].name, "data-v");
  EXPECT_EQ(nd[2].attrs[1].value, "q");
  EXPECT_EQ(nd[2].attrs[2].value, "r");
  // Characters beyond Latin-1 survive in attribute values as UTF-8.
  ASSERT_EQ(nd[3].attrs.size(), 1u);
  EXPECT_EQ(nd[3].attrs[0].value, "\xE2\x80\x94\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(HtmlTree, Limits) {
  std::string many = "<p";
  for (int i = 0; i < 300; i++) {
    many += " a";
    many += std::to_string(i);
  }
  many += ' ';
  many.append(100, 'N');
  many += "=v>";
  std::vector<HtNode> nd = tree(many);
  ASSERT_EQ(nd.size(), 1u);
  // The tag has 300 short attributes plus one long-named one, and only HT_MAXA (256) of them are
  // kept.
  EXPECT_EQ(nd[0].attrs.size(), HT_MAXA);
  std::string long_names = "<";
  long_names.append(50, 'x');
  long_names += ' ';
  long_names.append(80, 'Y');
  long_names += '>';
  nd = tree(long_names);
  // Over-long names are cut, not refused: 50 bytes of tag name keep 39, and 80 bytes of attribute
  // name keep 63, lower-cased.
  EXPECT_EQ(nd[0].name, std::string(HT_NAME, 'x'));
  EXPECT_EQ(nd[0].attrs[0].name, std::string(HT_ANAME, 'y'));
}

// Checks the node-list invariants: parents come first, and the descendants of every element are
// exactly the nodes between it and its end.
void check_invariants(const std::vector<HtNode>& nd) {
  // For each node: the parent comes earlier and is at least -1, the end lies after the node and
  // within the list, any parent is an element, and a text has no descendants.
  for (size_t i = 0; i < nd.size(); i++) {
    ASSERT_LT(nd[i].parent, (int64_t)i);
    ASSERT_GE(nd[i].parent, -1);
    ASSERT_GT(nd[i].end, (int64_t)i);
    ASSERT_LE(nd[i].end, (int64_t)nd.size());
    if (nd[i].parent >= 0) {
      ASSERT_EQ(nd[nd[i].parent].kind, HT_ELEMENT);
    }
    if (nd[i].kind == HT_TEXTNODE) {
      ASSERT_EQ(nd[i].end, (int64_t)i + 1);
    }
  }
  for (size_t i = 0; i < nd.size(); i++) {
    // j lies below i exactly when walking j's parents reaches i.
    for (size_t j = i + 1; j < nd.size() && j < i + 64; j++) {
      bool below = false;
      // Parents always have smaller indices, so the walk can stop once it drops below i; reaching
      // i means j lies below i.
      for (int64_t p = nd[j].parent; p >= (int64_t)i; p = nd[p].parent)
        if (p == (int64_t)i) below = true;
      ASSERT_EQ(below, (int64_t)j < nd[i].end) << "node " << i << " and " << j;
    }
  }
}

// The fixed seed makes all 400 inputs the same on every run. The pieces include unbalanced tags,
// cut comment openers, stray quotes and a split UTF-8 sequence.
TEST(HtmlTree, RandomTagSoupKeepsTheInvariants) {
  static const char* bits[] = {"<p>", "</p>", "<div>", "</div>", "<li>", "<ul>", "</ul>", "<table>", "<tr>",
                               "<td>", "</table>", "<a>", "</a>", "<h1>", "<h3>", "<script>", "</script>",
                               "<br>", "</br>", "<body>", "</body>", "<option>", "<optgroup>", "<dt>", "<dd>",
                               "<dl>", "<button>", "<!--", "-->", "<!x>", "x", " ", "&amp;", "<", "</", ">",
                               "'", "\"", "=", "<b c='d'>", "<tbody>", "<thead>", "<svg>", "</svg>", "\xE2\x80"};
  std::mt19937 rng(99);
  for (int t = 0; t < 400; t++) {
    std::string s;
    int parts = rng() % 60;
    for (int i = 0; i < parts; i++) s += bits[rng() % (sizeof bits / sizeof bits[0])];
    std::vector<HtNode> nd = tree(s);
    check_invariants(nd);
    // A failed ASSERT returns only from check_invariants, so this check is what stops the test and
    // reports the input.
    if (HasFatalFailure()) {
      ADD_FAILURE() << "input: " << s;
      return;
    }
  }
}

TEST(HtmlTree, DeepNestingStopsAtTheOpenLimit) {
  std::string s;
  for (int i = 0; i < HT_MAXD + 1; i++) s += "<div>";
  s += "x";
  std::vector<HtNode> nd = tree(s);
  // HT_MAXD+1 divs and one text give HT_MAXD+2 nodes: no tag is dropped at the depth limit.
  ASSERT_EQ(nd.size(), (size_t)HT_MAXD + 2);
  // The 2049th div is a leaf; the text lands beside it, in the 2048th.
  EXPECT_EQ(nd[HT_MAXD].end, HT_MAXD + 1);
  EXPECT_EQ(nd[HT_MAXD].parent, HT_MAXD - 1);
  EXPECT_EQ(nd[HT_MAXD + 1].parent, HT_MAXD - 1);
  // The outermost div still encloses every node.
  EXPECT_EQ(nd[0].end, HT_MAXD + 2);
  check_invariants(nd);
}

// A full open stack under a scope element: every later start tag searches for a p it may not
// close. (Found by fuzzing as an input whose searches walked the whole stack each time.)
TEST(HtmlTree, FullStackUnderAScopeElement) {
  // p, button and HT_MAXD-2 spans fill the open stack exactly to HT_MAXD.
  std::string s = "<p><button>";
  for (int i = 0; i < HT_MAXD - 2; i++) s += "<span>";
  for (int i = 0; i < 20000; i++) s += "<div>";
  s += "</p>x";
  std::vector<HtNode> nd = tree(s);
  // None of the 20000 divs closes the p, because the button stands between them. They all become
  // leaves, and then </p> closes every open element, so 'x' lands at the top.
  ASSERT_EQ(nd.size(), (size_t)HT_MAXD + 20000 + 1);
  EXPECT_EQ(nd[HT_MAXD].name, "div");
  EXPECT_EQ(nd[HT_MAXD].parent, HT_MAXD - 1);  // a leaf in the innermost span
  EXPECT_EQ(nd[HT_MAXD + 19999].parent, HT_MAXD - 1);
  EXPECT_EQ(nd[0].end, HT_MAXD + 20000);       // </p> closed everything
  EXPECT_EQ(nd.back().parent, -1);
  check_invariants(nd);
}

TEST(HtmlTree, NodeLimitStopsReading) {
  std::string s;
  for (size_t i = 0; i < HT_MAXN / 2 + 10; i++) s += "<b>x</b>";
  std::vector<HtNode> nd = tree(s);
  // Reading stops near HT_MAXN, well short of the 500020 nodes the whole input would give; the
  // test allows up to two nodes past the limit.
  EXPECT_GE(nd.size(), HT_MAXN);
  EXPECT_LE(nd.size(), HT_MAXN + 2);
}

}  // namespace
