/*
 * Checks hct_js_run and the script library by running small pages and comparing the message log
 * and, where it matters, the returned node list. Most tests parse markup with hct_html_tree, wrap
 * one source as a single [node index, text] script entry, call hct_js_run and read back its
 * [document, log] pair. The step-budget tests build a JCtx by hand instead: js_ctx_new,
 * js_lib_install, an optional root and document install, a lowered step count, js_exec and
 * js_ctx_free, in that order. Round-trip tests compare answers structurally against hct_html_tree
 * output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>

#include "../bi_text.h"
#include "../hc_val.h"
#include "js_dom.h"
#include "js_testing.h"

// Called with pointers to a node list, a script list and a url value; it answers a two-item list
// of document and log.
Val hct_js_run(const Val* nodes, const Val* scripts, const Val* url);

namespace {

// Owns the answer taken out of one run; the destructor frees whatever doc holds when the Page goes
// away.
struct Page {
  std::string log;  // the message lines
  Val doc{};        // the answer's node list, or the number 0
  ~Page() { v_free(&doc); }
};

// Runs one script over the page's node list; the script's node is entry `at` (-1: none).
void run_page(Page& pg, const std::string& html, const std::string& src, int at = -1,
              const std::string& url = "") {
  // The node list comes straight from the html parser, in the form hct_js_run reads.
  Val nodes = hct_html_tree(reinterpret_cast<const uint8_t*>(html.data()), html.size());
  // A script entry is [index of the script's node, source]; a negative index leaves the run with
  // no current script node.
  List* one = hcl_new(2);
  hcl_push(one, v_float(at));
  hcl_push(one, v_strn(src.data(), src.size()));
  List* scripts = hcl_new(1);
  hcl_push(scripts, v_list(one));
  Val sv = v_list(scripts);
  Val uv = v_strn(url.data(), url.size());
  // The answer is a list of two: the node list (or the number 0 when nothing changed) and the log
  // string.
  Val r = hct_js_run(&nodes, &sv, &uv);
  pg.log.assign(r.list->items[1].s, r.list->items[1].slen);
  // The document is moved out of the answer and its slot set to 0, so freeing the answer below
  // does not free the list the Page now holds.
  pg.doc = r.list->items[0];
  r.list->items[0] = v_float(0);
  v_free(&r);
  // The run reads its arguments without freeing them, so the caller frees all three here.
  v_free(&nodes);
  v_free(&sv);
  v_free(&uv);
}

// Only the log is wanted; the Page frees the answer when it goes out of scope.
std::string log_of(const std::string& html, const std::string& src, int at = -1) {
  Page pg;
  run_page(pg, html, src, at);
  return pg.log;
}

// One case: markup, a script run with no script node, and the whole expected log including
// newlines.
struct Row {
  const char* html;
  const char* script;
  const char* want;
};

// Each row is a separate run, so no row sees another's changes; the script text is printed with
// any failure to name the row.
void check_rows(const Row* rows, size_t n) {
  for (size_t i = 0; i < n; i++)
    EXPECT_EQ(log_of(rows[i].html, rows[i].script), rows[i].want) << rows[i].script;
}

}  // namespace

// Rows pin where nodes land: a reference node that is not a child makes insertBefore append,
// insertBefore(a, a) moves a to the end, and appending a node into its own descendant leaves the
// tree as it was.
TEST(JsPage, InsertionRules) {
  static const Row rows[] = {
      {"<ul><li>a</li><li>b</li></ul>", "var u=document.querySelector('ul'), l=u.children; u.insertBefore(l[1], l[0]); console.log(u.innerHTML)",
       "<li>b</li><li>a</li>\n"},
      {"<ul><li>a</li><li>b</li></ul><p>x</p>", "var u=document.querySelector('ul'); u.insertBefore(document.createElement('i'), document.querySelector('p')); console.log(u.innerHTML)",
       "<li>a</li><li>b</li><i></i>\n"},
      {"<ul><li>a</li><li>b</li></ul>", "var u=document.querySelector('ul'), a=u.firstChild; u.insertBefore(a, a); console.log(u.innerHTML)",
       "<li>b</li><li>a</li>\n"},
      {"<div><p>x</p></div>", "var d=document.querySelector('div'); d.append(1, 'a<b'); d.prepend(2, document.createElement('b')); console.log(d.innerHTML)",
       "<b></b><p>x</p>1a&lt;b\n"},
      {"<div><p>x</p></div><span>o</span>", "var d=document.querySelector('div'), o=document.querySelector('span'); var r=d.replaceChild(document.createElement('i'), o); console.log(d.innerHTML, r.parentNode)",
       "<p>x</p><i></i> null\n"},
      {"<div><p>x</p></div>", "var d=document.querySelector('div'), p=d.firstChild; p.appendChild(d); d.appendChild(d); console.log(document.body, d.innerHTML, p.parentNode.tagName)",
       "null <p>x</p> DIV\n"},
      {"<div><p>x</p></div>", "var p=document.querySelector('p'); document.querySelector('div').removeChild(p); console.log(p.parentNode, document.querySelectorAll('p').length)",
       "null 0\n"},
  };
  // std::size gives the row count from the static array.
  check_rows(rows, std::size(rows));
}

// Worked case for the first row: 'ul > li' matches a, b and c (3), 'ol li' matches the outer li
// and c (2), and 'ol > li' only the outer one (1).
TEST(JsPage, SelectorsAndSearches) {
  static const Row rows[] = {
      {"<ul><li>a<li>b</ul><ol><li><ul><li>c</ul></ol>", "console.log(document.querySelectorAll('ul > li').length, document.querySelectorAll('ol li').length, document.querySelectorAll('ol > li').length)", "3 2 1\n"},
      {"<div class='a b'><p class=a>x</p></div>", "console.log(document.querySelectorAll('div.a.b').length, document.querySelectorAll('div .a').length, document.querySelectorAll('.a').length)", "1 1 2\n"},
      {"<i data-x=1></i><i data-x=2></i>", "console.log(document.querySelectorAll('[data-x=1]').length, document.querySelectorAll('[data-x~=\"1\"]').length, document.querySelectorAll('[data-x]').length)", "1 1 2\n"},
      {"<a>x</a><b>y</b>", "console.log(document.querySelectorAll('a:hover').length, document.querySelectorAll('a:hover, b').length, document.querySelectorAll('*').length)", "0 1 2\n"},
      {"<html><p>x</p></html>", "console.log(document.querySelectorAll('* > html').length, document.querySelectorAll('* > p').length, document.querySelectorAll('* * p').length)", "1 1 1\n"},
      {"<div><p>x</p></div>", "var d=document.querySelector('div'); console.log(d.querySelector('div'), document.getElementsByTagName('DIV').length, document.getElementsByClassName('a b').length)", "null 1 0\n"},
      {"<html><body><p id=q name=n>x</p></body></html>", "console.log(document.querySelector('html').tagName, document.getElementById('q').id, document.getElementsByName('n').length)", "HTML q 1\n"},
  };
  // Same row runner as the other tables.
  check_rows(rows, std::size(rows));
}

// Rows record that setAttribute keeps the name as written for getAttribute while hasAttribute
// answers only for the lower-case name, and that classList keeps single spaces between classes.
TEST(JsPage, AttributesClassListAndStyle) {
  static const Row rows[] = {
      {"<p>x</p>", "var p=document.querySelector('p'); p.setAttribute('ID','v'); console.log(p.getAttribute('ID'), p.hasAttribute('ID'), p.hasAttribute('id'))", "v false true\n"},
      {"<p class='a  b'>x</p>", "var p=document.querySelector('p'); p.classList.remove('z'); console.log(p.className); p.classList.add('c','a'); console.log(p.className, p.classList.contains('c'), p.classList.toggle('a', false), p.classList.toggle('q'), p.className)",
       "a b\na b c true false true b c q\n"},
      {"<p style='color : red ;'>x</p>", "var s=document.querySelector('p').style; console.log('[' + s.color + ']', s.cssText === '')", "[red ] true\n"},
      {"<p style='color: blue'>x</p>", "var p=document.querySelector('p'); p.style.backgroundColor='red'; console.log(p.getAttribute('style')); p.style.color=''; console.log(p.getAttribute('style'))",
       "color: blue;background-color:red\nbackground-color:red;\n"},
      {"<input disabled data-a-b=1 data-c=2>", "var i=document.querySelector('input'); console.log(i.disabled, i.checked, Object.keys(i.dataset).join()); i.disabled=false; console.log(i.outerHTML)",
       "true false a-b,c\n<input data-a-b=\"1\" data-c=\"2\">\n"},
      {"<a rel=x>y</a>", "var a=document.querySelector('a'); a.rel='z'; console.log(a.rel, a.getAttribute('rel'))", "x x\n"},
      // Elements share their method slots until one gets a property of its own.
      {"<p>x</p><i>y</i>", "var p=document.querySelector('p'), q=document.querySelector('i'); p.extra=1; p.getAttribute=5; delete p.remove;"
       "console.log(p.extra, p.getAttribute, typeof q.getAttribute, q.extra, typeof p.setAttribute, typeof p.remove, typeof q.remove, Object.keys(p).length)",
       "1 5 function undefined function undefined function 17\n"},
      {"<a>y</a>", "var t=document.querySelector('a').firstChild; t.id='q'; t.hidden=true; console.log('['+t.id+']', t.hidden, t.getAttribute('id'), Object.keys(t).length)", "[] false q 17\n"},
  };
  // Rows run in order, each on a fresh page.
  check_rows(rows, std::size(rows));
}

// Rows record how markup is written back: attribute values are quoted, keygen gets an end tag and
// img does not, and text inside style, script and title is written without escaping.
TEST(JsPage, MarkupAndText) {
  static const Row rows[] = {
      {"<div><img src=a.png><keygen></div>", "console.log(document.querySelector('div').innerHTML)", "<img src=\"a.png\"><keygen></keygen>\n"},
      {"<p title='a\"&amp;'>&amp;lt;</p>", "var p=document.querySelector('p'); console.log(p.outerHTML, p.textContent); p.firstChild.textContent='a<b'; console.log(p.innerHTML, p.textContent)",
       "<p title=\"a\"&\">&amp;lt;</p> &lt;\na&lt;b a<b\n"},
      {"<p>x</p> <b>y</b><script>z</script>", "var p=document.querySelector('p'); console.log(p.nextElementSibling.nodeType, document.body, JSON.stringify(p), Object.keys(p).length, p.hasOwnProperty('remove'))", "3 null {} 17 true\n"},
      {"<div>a</div>", "var d=document.querySelector('div'); d.textContent=''; console.log(d.childNodes.length); d.innerHTML='<b>1</b>2'; console.log(d.textContent, d.outerHTML)", "0\n12 <div><b>1</b>2</div>\n"},
      {"<style>p{}</style><p>a</p>", "var t=document.createTextNode('a>b{}'), st=document.querySelector('style'); st.appendChild(t); console.log(st.innerHTML); document.querySelector('p').appendChild(t); console.log(document.querySelector('p').innerHTML, t.textContent)",
       "p{}a>b{}\naa&gt;b{} a>b{}\n"},
      {"<title>T</title><script>s</script>", "document.title='a<b'; document.querySelector('script').textContent='if (a<b) x=1'; console.log(document.title, document.querySelector('script').innerHTML, document.textContent)",
       "a<b if (a<b) x=1 a<b\n"},
  };
  // Each row's log is compared whole.
  check_rows(rows, std::size(rows));
}

TEST(JsPage, DocumentWriteInsertionPoint) {
  // Two writes of one script follow each other behind the script; a script with no node writes
  // at the end of the html element.
  Page pg;
  // Entry 2 is the script element, so both writes land right after it and before the paragraph.
  run_page(pg, "<html><body><script>s</script><p>x</p></body></html>",
           "document.write('<b>1</b>', 'two'); document.write('<i>3</i>'); console.log(document.body.innerHTML)", 2);
  EXPECT_EQ(pg.log, "<script>s</script><b>1</b>two<i>3</i><p>x</p>\n");
  // With no script node the write goes after the body, at the end of the html element.
  EXPECT_EQ(log_of("<html><body>b</body></html>", "document.write('<u>w</u>'); console.log(document.querySelector('html').innerHTML)"),
            "<body>b</body><u>w</u>\n");
}

// The document part of the answer is the number 0 unless some change was recorded during the run.
TEST(JsPage, AnswerIsZeroWhenNothingChanged) {
  Page pg;
  // Only reads: the answer's document stays a number.
  run_page(pg, "<p>x</p>", "console.log(document.querySelector('p').textContent)");
  EXPECT_EQ(pg.doc.tag, V_FLOAT);
  // Setting an id to the value it already has still counts as a change; the list holds the p
  // element and its text node, so n is 2.
  run_page(pg, "<p id=a>x</p>", "document.querySelector('p').id='a'");
  ASSERT_EQ(pg.doc.tag, V_LIST);
  EXPECT_EQ(pg.doc.list->n, 2u);
}

// The url string is split into location's parts; the expected log shows host and hostname both
// keep the port.
TEST(JsPage, LocationPieces) {
  Page pg;
  run_page(pg, "", "var l=location; console.log([l.href,l.host,l.hostname,l.pathname,l.search,l.hash,l.protocol].join(' '))", -1, "a://b:8/p/q?x=1#t");
  EXPECT_EQ(pg.log, "a://b:8/p/q?x=1#t b:8 b:8 /p/q ?x=1 #t a:\n");
  // With an empty url, pathname reads "/" and every other part is empty.
  Page empty;
  run_page(empty, "", "var l=location; console.log('['+[l.host,l.pathname,l.search,l.hash,l.protocol].join(' ')+']')");
  EXPECT_EQ(empty.log, "[ /   ]\n");
}

// A chain a million deep, built by a script, is written back and walked without touching the
// host stack; every end index is right.
#if defined(__SANITIZE_ADDRESS__)
constexpr int DEEP = 100000;
#else
// The chain is cut to 100000 under AddressSanitizer.
constexpr int DEEP = 1000000;
#endif

// The script builds the chain itself, so writing it back and the later searches both walk a tree
// DEEP levels deep.
TEST(JsPage, DeepChainWrittenBack) {
  Page pg;
  run_page(pg, "<div id=top></div>",
           "var cur=document.getElementById('top'); for (var i=0;i<" + std::to_string(DEEP) + ";i++) { var e=document.createElement('b'); cur.appendChild(e); cur=e; }"
           "cur.textContent='end'; console.log(document.getElementById('top').textContent, document.querySelectorAll('div b b').length > 0, document.querySelector('i b'))");
  EXPECT_EQ(pg.log, "end true null\n");
  ASSERT_EQ(pg.doc.tag, V_LIST);
  const List* l = pg.doc.list;
  // DEEP b elements plus the div and the final text node.
  ASSERT_EQ(l->n, uint64_t(DEEP) + 2);
  for (uint64_t i = 0; i < l->n; i++) {
    // Slot 3 is an entry's end index; each node here encloses every later entry, so all ends equal
    // the list size, e.g. [div, b, text] gives ends 3, 3, 3.
    EXPECT_EQ(l->items[i].list->items[3].f, double(l->n)) << i;
    // One mismatch is enough; stopping keeps a wrong run from printing up to a million failures.
    if (l->items[i].list->items[3].f != double(l->n)) break;
  }
}

// Descendant chains never backtrack: a selector of many descendant steps over a deep tree that
// almost matches answers at once.
TEST(JsPage, SelectorWithoutBacktracking) {
  // Unclosed divs nest, giving a chain 1500 deep.
  std::string html;
  for (int i = 0; i < 1500; i++) html += "<div>";
  std::string sel;
  // Thirty descendant steps, then a final type.
  for (int i = 0; i < 30; i++) sel += "div ";
  // No span exists, so 0; a div matches the second selector when it has at least 30 div ancestors,
  // which leaves 1500 - 30 = 1470.
  EXPECT_EQ(log_of(html, "console.log(document.querySelectorAll('" + sel + "span').length, document.querySelectorAll('" + sel + "div').length)"),
            "0 1470\n");
}

// The lines of one script run with only `budget` steps left.
std::string lines_with_budget(const std::string& src, int32_t budget) {
  // A bare context with the library but no document, unlike hct_js_run.
  JCtx* c = js_ctx_new();
  js_lib_install(c);
  // Raising the step counter to JS_STEP_MAX - budget leaves exactly budget steps before the run is
  // stopped.
  c->steps = JS_STEP_MAX - budget;
  js_exec(c, src.data(), src.size());
  // The log may be null when nothing was written, hence the empty-string fallback.
  std::string out(c->log ? c->log : "", c->logn);
  js_ctx_free(c);
  return out;
}

// The page's loop stops at the step the budget allows: eleven steps a turn (the test, the
// block, three for `i++`, six for the call), so with 50 000 000 steps a run stops at turn
// 4545454 and with 3 + 11k + r steps after k turns and r steps of the next: `i` is read and
// stored at its fifth step, the attribute written at its eleventh.
TEST(JsPage, UpdateLoopStopsAtItsStep) {
  const char* src = "var i = 0; while (true) { i++; document.body.setAttribute('n', i) }";
  auto stop = [&](int32_t budget) {
    JCtx* c = js_ctx_new();
    js_lib_install(c);
    // A root holding a single body element, so document.body exists without a node list.
    c->root = js_dom_new(c, 1, "#document", 9);
    JDom* body = js_dom_new(c, 1, "body", 4);
    js_dom_append(c, c->root, body);
    js_doc_install(c);
    // The budget counts from after setup, like in lines_with_budget.
    c->steps = JS_STEP_MAX - budget;
    js_exec(c, src, std::strlen(src));
    // The attribute is read straight from the node; "-" marks it absent.
    const char* n = js_dom_attr(body, "n");
    // The global i is looked up in the global environment and printed as an integer, or "-" when
    // missing or not a number.
    JProp* i = js_env_find(c->genv, "i", 1);
    std::string r = std::string(n ? n : "-") + " " + (i && i->v.t == JN ? std::to_string(int64_t(i->v.u.n)) : "-");
    js_ctx_free(c);
    return r;
  };
  // Worked: after 1000 full turns, 4 steps of turn 1001 leave i unstored, so both read 1000; at 5
  // steps i is 1001 but the attribute is still 1000, and still at 10; a full eleventh step writes
  // 1001.
  EXPECT_EQ(stop(3 + 11 * 1000 + 4), "1000 1000");
  EXPECT_EQ(stop(3 + 11 * 1000 + 5), "1000 1001");
  EXPECT_EQ(stop(3 + 11 * 1000 + 10), "1000 1001");
  EXPECT_EQ(stop(3 + 11 * 1001), "1001 1001");
}

// Natives count no steps: only the script code around them (and any they call back) does, so
// library work on big arrays, texts and documents never stops a page on its own.
TEST(JsPage, NativeWorkCostsNoSteps) {
  // Each row's library work, counted by items, bytes or nodes, is far above the 20000 steps
  // the row runs with; its script code is far below.
  static const struct { const char* src; const char* want; } rows[] = {
      {"var a = Array(100000); for (var k = 0; k < 300; k++) a.indexOf(1); console.log(a.length)", "100000\n"},
      {"var s = 'x'.repeat(10000).repeat(10); for (var k = 0; k < 300; k++) s.indexOf('y'); console.log(s.length)", "100000\n"},
      {"var a = '5,3,10,1,4,2,'.repeat(5000).split(','); a.sort(); console.log(a.length, a.slice(1, 3).join(), a[5001], a[30000])",
       "30001 1,1 10 5\n"},
      {"var s = 'ab '.repeat(10000); for (var k = 0; k < 10; k++) s.split(' ').join('-').toUpperCase().replaceAll('A', 'c');"
       "console.log(JSON.parse(JSON.stringify(s.split(' '))).length)", "10001\n"},
  };
  // Each row runs with 20000 steps left; only the script loops spend them.
  for (const auto& r : rows) EXPECT_EQ(lines_with_budget(r.src, 20000), r.want) << r.src;
  // Searches and markup reads over a page: about 50 million nodes visited, a few thousand steps.
  std::string html;
  // 2500 paragraphs of 8 bytes each, so the div's innerHTML is 20000 bytes long.
  for (int i = 0; i < 2500; i++) html += "<p>x</p>";
  // No element has id q, so the first loop leaves n at 0; the second adds 20000 four hundred
  // times, giving 8000000.
  EXPECT_EQ(log_of("<div>" + html + "</div>", "var n = 0; for (var k = 0; k < 10000; k++) if (document.getElementById('q')) n++;"
                   "var d = document.querySelector('div'); for (var k = 0; k < 400; k++) n += d.innerHTML.length; console.log(n)"),
            "8000000\n");
  // A runaway script is still stopped by its own steps.
  EXPECT_EQ(lines_with_budget("var a = [1, 2, 3]; for (;;) a.indexOf(2)", 20000),
            "error: the script ran too long and was stopped\n");
}

// A padStart too long for the arena answers the string as it came, and the next script runs.
TEST(JsPage, HugeLibraryResultDoesNotStopLaterScripts) {
  // Two scripts run one after the other with a third argument of 64 << 20; the first logs 2
  // because padStart answers 'ab' unchanged, and the second still runs.
  EXPECT_EQ(js_lines(std::vector<std::string>{"var r; try { r = 'ab'.padStart(2e8, 'xyz').length } catch (e) { r = e } console.log(r)",
                      "console.log('next')"},
                     size_t(64) << 20),
            "2\nnext\n");
}

// Each row is wrapped in console.log and compared with the expected text plus a newline.
TEST(JsLib, PrototypeMethodTable) {
  // The rows pin this library's own answers, including its limits: toFixed writes at most ten
  // digits after the point, repeat stops at 10000 characters, and sort keeps equal keys in order
  // ("bdeac").
  static const struct { const char* expr; const char* want; } rows[] = {
      {"[1,10,9].sort()", "1,10,9"}, {"[1,10,9].sort((a,b)=>a-b)", "1,9,10"}, {"[3,1,2].sort(()=>NaN)", "3,1,2"},
      {"[{k:1,v:'a'},{k:0,v:'b'},{k:1,v:'c'},{k:0,v:'d'},{k:0,v:'e'}].sort(function(x,y){return x.k-y.k}).map(function(o){return o.v}).join('')", "bdeac"},
      {"(function(){var a=[3,2,1]; try { a.sort(function(){throw 'x'}) } catch (e) {} return a.length+':'+a.slice().sort()})()", "3:1,2,3"},
      {"(function(){var a=[1,2,3]; var r=a.splice(); return r+'|'+a.length})()", "1,2,3|0"},
      {"(function(){var a=[1,2,3]; a.splice(1); return a})()", "1"},
      {"[NaN].indexOf(NaN)+' '+[NaN].includes(NaN)", "-1 false"},
      {"'a,b,,c'.split(',').length", "4"}, {"'aaa'.replace('a','b')+'aaa'.replaceAll('a','b')", "baabbb"},
      {"'aXa'.replace(/a/g, 'b')", "bXa"}, {"'ab'.replace('a', function(p){return '['+p+']'})", "[a]b"},
      {"(255).toString(16)+' '+(255).toString(2)+' '+(-1).toString(16)", "ff 255 0"},
      {"(1).toFixed(20)", "1.0000000000"}, {"(2.5).toFixed(0)+(-2.5).toFixed(0)", "3-3"}, {"(-0.0001).toFixed(2)", "-0.00"},
      {"(1e16).toFixed(2)", "10000000000000000"}, {"'1.005'.toFixed(2)", "1.00"}, {"(0.000001).toFixed(7)", "0.0000010"},
      {"'5'.padStart(3,'0')+' '+'abc'.padStart(2)", "005 abc"}, {"'x'.repeat(20000).length", "10000"},
      {"'ab'.concat('c',1)", "abc1"}, {"'abc'.indexOf('b',-1)+' '+'abc'.indexOf('',-1)", "-1 3"},
      {"'['+'abc'.substr(1,undefined)+']'", "[]"}, {"[1,[2,3]].concat([4,[5]],6).length", "5"},
  };
  // Each expression runs through js_lines, and a failure names the expression.
  for (const auto& r : rows) EXPECT_EQ(js_lines(std::string("console.log(") + r.expr + ")"), std::string(r.want) + "\n") << r.expr;
}

// Same form as the prototype table, for global functions and objects.
TEST(JsLib, GlobalsTable) {
  static const struct { const char* expr; const char* want; } rows[] = {
      {"parseInt('0x1F',16)+' '+parseInt('0x1F')+' '+parseInt('12px')+' '+parseInt('px')", "31 0 12 NaN"},
      {"parseInt('10',1)+' '+parseInt('0',1)+' '+parseInt('z',37)+' '+parseInt('7',-2)+' '+parseInt(' -ff',16)", "NaN 0 35 NaN -255"},
      {"parseFloat('3.5e2')+' '+parseFloat('abc')+' '+parseFloat('-')", "3.5 0 NaN"},
      {"Math.max()+' '+Math.min()+' '+Math.max(1,NaN,3)", "-Infinity Infinity 3"},
      {"Math.sqrt(-4)+' '+Math.sqrt(2)+' '+Math.pow(2,0.5)+' '+Math.pow(2,10)+' '+Math.pow(2,200)", "0 1.414213562373 0 1024 0"},
      {"Math.round(-0.5)+' '+Math.round(0.49999999999999994)+' '+Math.round(2.5)+' '+Math.trunc(-1.5)", "0 1 3 -2"},
      {"String.fromCharCode(233).charCodeAt(0)+' '+String.fromCharCode(0).length", "195 1"},
      {"Array(3).length+' '+Array(-1).length+' '+Array('3').length", "3 0 1"},
      {"(function(){var a=[1]; a.p=1; return Object.keys(a)})()", "0,p"},
      {"JSON.stringify({u:undefined,f:function(){},a:[undefined,NaN,Infinity,1.5]})", "{\"a\":[null,null,null,1.5]}"},
      {"JSON.stringify('a\\tb\\u0001\"\\\\')", "\"a\\tb\\u0001\\\"\\\\\""},
      {"JSON.parse(JSON.stringify({a:'\\u0001\\n\\r'})).a.length", "3"},
      {"setTimeout(1)+' '+setTimeout({})+' '+setInterval(function(){})", "0 1 2"},
      {"Object.create(null).toString", "undefined"}, {"isNaN()+' '+isNaN('1')", "true false"},
  };
  for (const auto& r : rows) EXPECT_EQ(js_lines(std::string("console.log(") + r.expr + ")"), std::string(r.want) + "\n") << r.expr;
  // Both a trailing comma and text that is not JSON throw the one message.
  EXPECT_EQ(js_lines("try { JSON.parse('[1,]') } catch (e) { console.log(e) } try { JSON.parse('alert(1)') } catch (e) { console.log(e) }"),
            "SyntaxError: JSON.parse\nSyntaxError: JSON.parse\n");
}

TEST(JsLib, RandomSequence) {
  // Math.random's state is the global g_js_rand, not part of a context, so resetting it fixes the
  // first value.
  g_js_rand = 12345;  // the state a new process starts with
  auto next = [] {
    // A fresh context per call shows the sequence carries on across contexts through the shared
    // state.
    JCtx* c = js_ctx_new();
    js_lib_install(c);
    // Math.random is fetched from the global object and called with an undefined this and no
    // arguments.
    JVal r = js_call(c, js_get(c, js_get(c, jv_o(c->global), "Math", 4), "random", 6), jv_u(), nullptr, 0);
    js_ctx_free(c);
    return r.u.n;
  };
  EXPECT_EQ(next(), 0.8275769948959351);
  // The second call continues from the state the first one left.
  EXPECT_NE(next(), 0.8275769948959351);  // a later run continues the sequence
}

// JSONTestSuite's parsing files: y_ parse, n_ are refused with the one message, i_ never crash.
TEST(JsLib, JsonParsingSuite) {
  // The directory comes from VX_JSON_PARSING, else VX_SHARED_DIR, else VX_SHARED, else
  // /work/shared, followed by /testdata/json-parsing.
  std::string dir;
  if (const char* e = std::getenv("VX_JSON_PARSING")) dir = e;
  else {
    const char* sh = std::getenv("VX_SHARED_DIR");
    if (!sh) sh = std::getenv("VX_SHARED");
    dir = std::string(sh ? sh : "/work/shared") + "/testdata/json-parsing";
  }
  std::string files = dir + "/test_parsing";
  DIR* d = opendir(files.c_str());
  // The test is skipped, not failed, when the data is absent.
  if (!d) GTEST_SKIP() << "no JSON parsing data at " << files << " (set VX_JSON_PARSING)";
  int counts[3] = {0, 0, 0};
  while (dirent* ent = readdir(d)) {
    std::string name = ent->d_name;
    // Only names shaped like y_, n_ or i_ files are read; this also passes over "." and "..".
    if (name.size() < 3 || name[1] != '_') continue;
    std::ifstream f(files + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    // Each file gets its own context, so no failure leaks into the next.
    JCtx* c = js_ctx_new();
    ASSERT_TRUE(c);
    js_lib_install(c);
    JVal parse = js_get(c, js_get(c, jv_o(c->global), "JSON", 4), "parse", 5);
    JVal a = jv_s(text.data(), text.size());
    JVal v = js_call(c, parse, jv_u(), &a, 1);
    // A ctl of 4 marks a thrown value, the same mark hct_js_run reads after handlers.
    bool thrown = c->ctl == 4;
    // The message is kept only when the thrown value is a string.
    std::string msg = thrown && c->thrown.t == JS_ ? std::string(c->thrown.u.s.p, c->thrown.u.s.n) : "";
    // When parsing succeeds, the value is stringified and parsed again; that second parse must not
    // throw.
    if (!thrown && v.t != JU) {  // what stringify writes parses back
      JVal stringify = js_get(c, js_get(c, jv_o(c->global), "JSON", 4), "stringify", 9);
      JVal t = js_call(c, stringify, jv_u(), &v, 1);
      js_call(c, parse, jv_u(), &t, 1);
      EXPECT_NE(c->ctl, 4) << name << ": " << std::string(t.u.s.p, t.u.s.n);
    }
    js_ctx_free(c);
    // y_ files must parse, n_ files must throw exactly the SyntaxError message, and i_ files are
    // only counted.
    if (name[0] == 'y') {
      EXPECT_FALSE(thrown) << name;
      counts[0]++;
    } else if (name[0] == 'n') {
      EXPECT_EQ(msg, "SyntaxError: JSON.parse") << name;
      counts[1]++;
    } else counts[2]++;
  }
  closedir(d);
  // The lower bounds show the suite was really read rather than an empty or wrong directory.
  EXPECT_GT(counts[0], 90);
  EXPECT_GT(counts[1], 180);
}

namespace {

// Builds one node-list entry in the six-slot form: kind, name, parent index, end index (0 here),
// attribute list and text.
Val node(double kind, const char* name, double parent, Val attrs, const char* text) {
  List* e = hcl_new(6);
  hcl_push(e, v_float(kind));
  hcl_push(e, v_str(name));
  hcl_push(e, v_float(parent));
  hcl_push(e, v_float(0));
  hcl_push(e, attrs);
  hcl_push(e, v_str(text));
  return v_list(e);
}

// One attribute as a [name, value] list.
Val pair(const char* a, const char* b) {
  List* l = hcl_new(2);
  hcl_push(l, v_str(a));
  hcl_push(l, v_str(b));
  return v_list(l);
}

}  // namespace

// Entries are read by their parent indexes; what names no earlier built node hangs at the top,
// a repeated attribute keeps its first place and takes the last value, malformed entries are
// passed over, and arguments of the wrong kind answer [0, ""].
TEST(JsPage, NodeListIn) {
  List* l = hcl_new(8);
  List* at = hcl_new(3);
  hcl_push(at, pair("a", "1"));
  hcl_push(at, pair("b", "2"));
  hcl_push(at, pair("a", "3"));
  hcl_push(l, node(1, "div", -1, v_list(at), ""));
  // A parent must be an earlier entry, so an entry naming itself is placed at the top level.
  hcl_push(l, node(1, "p", 1, v_list(hcl_new(1)), ""));  // its own index: top level
  // Not a list, so it is passed over without taking a node.
  hcl_push(l, v_float(7));                                 // not a node
  // Kind 2 with parent 0: a text node inside the div.
  hcl_push(l, node(2, "", 0, v_list(hcl_new(1)), "t"));
  hcl_push(l, node(1, "i", 9, v_list(hcl_new(1)), ""));   // a later index: top level
  Val nodes = v_list(l);
  List* one = hcl_new(2);
  // Index 99 is past the node list, so the script runs with no current script node.
  hcl_push(one, v_float(99));  // outside the list: no node of its own
  hcl_push(one, v_str("document.querySelector('div').id = 'x'; console.log(document.querySelector('div').outerHTML);"
                      "setTimeout(function () { setTimeout(function () { console.log('inner') }); console.log('outer') })"));
  List* sl = hcl_new(2);
  hcl_push(sl, v_list(one));
  // A bare string is not a [index, source] entry and is passed over.
  hcl_push(sl, v_str("not a script entry"));
  // A url that is not a string is read as the empty url.
  Val scripts = v_list(sl), url = v_float(3);
  Val r = hct_js_run(&nodes, &scripts, &url);
  // The repeated attribute a stays first with its last value, 3; then the queued handler logs
  // outer, and the one it queued runs afterwards in the same loop and logs inner.
  EXPECT_EQ(std::string(r.list->items[1].s, r.list->items[1].slen), "<div a=\"3\" b=\"2\" id=\"x\">t</div>\nouter\ninner\n");
  ASSERT_EQ(r.list->items[0].tag, V_LIST);
  const List* out = r.list->items[0].list;
  // The div, its text, then the p and the i at the top level; the number entry is gone.
  ASSERT_EQ(out->n, 4u);
  // An end index is one past the last entry of the node's subtree: the div at 0 holds the text at
  // 1, so both end at 2.
  const double want[4][2] = {{-1, 2}, {0, 2}, {-1, 3}, {-1, 4}};  // parent, end
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(out->items[i].list->items[2].f, want[i][0]) << i;
    EXPECT_EQ(out->items[i].list->items[3].f, want[i][1]) << i;
  }
  v_free(&r);
  Val bad = v_str("x");
  // A script argument that is not a list answers [0, ""].
  r = hct_js_run(&nodes, &bad, &url);
  EXPECT_EQ(r.list->items[0].tag, V_FLOAT);
  EXPECT_EQ(r.list->items[1].slen, 0u);
  v_free(&r);
  v_free(&bad);
  v_free(&nodes);
  v_free(&scripts);
}

namespace {

// Deep equality over numbers, strings and lists; any other tag compares unequal.
bool same(const Val& a, const Val& b) {
  if (a.tag != b.tag) return false;
  if (a.tag == V_FLOAT) return a.f == b.f;
  if (a.tag == V_STR) return a.slen == b.slen && std::memcmp(a.s, b.s, a.slen) == 0;
  if (a.tag != V_LIST || a.list->n != b.list->n) return false;
  for (uint64_t i = 0; i < a.list->n; i++)
    if (!same(a.list->items[i], b.list->items[i])) return false;
  return true;
}

}  // namespace

// The answer is in html_tree's form: fed back to js_run it comes out the same, and it equals
// html_tree's list of the document's own markup.
TEST(JsPage, AnswerRoundTrips) {
  // The script changes the list and a class, then logs the whole html element's markup.
  Page pg;
  run_page(pg, "<html><head><title>t</title></head><body><ul><li>a<li>b</ul><p class=x>q &amp; r</p></body></html>",
           "var u=document.querySelector('ul'); u.appendChild(document.createElement('li')).textContent='c<'; "
           "document.querySelector('p').classList.add('y'); console.log(document.querySelector('html').outerHTML)");
  ASSERT_EQ(pg.doc.tag, V_LIST);
  List* one = hcl_new(2);
  hcl_push(one, v_float(-1));
  // Giving the body an empty id and then removing it counts as a change, so the second run answers
  // a list that must equal its input.
  hcl_push(one, v_str("var b=document.body; b.id=''; b.removeAttribute('id')"));
  List* sl = hcl_new(1);
  hcl_push(sl, v_list(one));
  Val scripts = v_list(sl), url = v_str("");
  // The first run's answer is fed in as the node list.
  Val again = hct_js_run(&pg.doc, &scripts, &url);
  EXPECT_TRUE(same(again.list->items[0], pg.doc));
  // The trailing newline from console.log is dropped before parsing the markup.
  std::string markup = pg.log.substr(0, pg.log.size() - 1);
  Val tree = hct_html_tree(reinterpret_cast<const uint8_t*>(markup.data()), markup.size());
  // The answer must equal what the parser makes of the logged markup.
  EXPECT_TRUE(same(tree, pg.doc)) << markup;
  v_free(&tree);
  v_free(&again);
  v_free(&scripts);
  v_free(&url);
}

// A text node takes no children: every way of giving it one throws an error the script catches,
// and the node list answered stays well formed (the text's end is its own index plus 1).
TEST(JsPage, TextNodesRefuseChildren) {
  // Six attempts to give the text node a child, each caught and counted, then one legal append to
  // the p.
  Page pg;
  run_page(pg, "<p>a</p>",
           "var p=document.querySelector('p'), t=p.firstChild, b=document.createElement('b'), n=0, m;"
           "[function(){t.appendChild(b)}, function(){t.append('x')}, function(){t.insertBefore(b, null)},"
           " function(){t.prepend(b)}, function(){t.replaceChild(b, b)}, function(){t.innerHTML='<i>x</i>'}]"
           ".forEach(function(f){ try { f() } catch (e) { n++; m=e } });"
           "p.appendChild(b); console.log(n, m, p.innerHTML, t.textContent, document.querySelectorAll('i').length)");
  // All six threw, the last message is kept in m, and no i element was made from the innerHTML
  // attempt.
  EXPECT_EQ(pg.log, "6 TypeError: a text node cannot have children a<b></b> a 0\n");
  ASSERT_EQ(pg.doc.tag, V_LIST);
  const char want[] = "<p>a<b></b></p>";
  // sizeof counts the terminating zero, hence the minus one.
  Val tree = hct_html_tree(reinterpret_cast<const uint8_t*>(want), sizeof want - 1);
  EXPECT_TRUE(same(tree, pg.doc));
  v_free(&tree);
}

// Lines are cut to 200 bytes ("error: " included); 64 handlers are queued at most.
TEST(JsPage, LineAndQueueLimits) {
  // One over-long line, 70 timers against a queue of 64, one more timer, two load listeners, and
  // an over-long thrown string.
  std::string log = log_of("", "console.log('y'.repeat(300)); var n = 0; for (var i = 0; i < 70; i++) setTimeout(function () { n++ });"
                               "setTimeout(function () { console.log('never') }); addEventListener('load', function () {});"
                               "window.addEventListener('load', function () { console.log('load') }); throw 'x'.repeat(300)");
  // Two lines of 200 bytes each plus their newlines.
  ASSERT_EQ(log.size(), 201u + 201u);
  EXPECT_EQ(log.substr(0, 201), std::string(200, 'y') + "\n");
  // "error: " takes 7 of the 200 bytes, leaving 193 of the thrown text.
  EXPECT_EQ(log.substr(201), "error: " + std::string(193, 'x') + "\n");
  // After 63 timers the next call answers 64 and the one past the limit answers 64 as well; only
  // the handler that fit in the queue logs.
  EXPECT_EQ(log_of("", "for (var i = 0; i < 63; i++) setTimeout(function () {}); console.log(setTimeout(function () { console.log('last') }), setTimeout(function () {}))"),
            "64 64\nlast\n");
}
