/*
 * Pins the behaviour of a small JavaScript interpreter by running source texts and comparing what
 * they print with an expected text. Most tests fill a table of Case rows and hand it to check,
 * which passes each source to js_lines and compares the result. Syntax errors, uncaught exceptions
 * and stopped runs all appear as lines of that same text. Some calls also pass an arena size in
 * bytes, or a list of sources that run in turn in one context. steps_of instead drives a context
 * directly through js_ctx_new, js_lib_install, js_exec and js_ctx_free, so it can read the
 * context's step counter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "js_testing.h"

namespace {

// One script and the exact text js_lines must return for it: printed values and error lines, each
// ending in a newline.
struct Case {
  const char* src;
  const char* want;
};

// Each row is checked on its own, and its source is streamed into the failure message so a
// mismatch names the script. EXPECT_EQ does not abort the test, so the later rows still run after
// one fails.
void check(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; i++) EXPECT_EQ(js_lines(cases[i].src), cases[i].want) << cases[i].src;
}
// The row count comes from sizeof, so t must be an array itself; passing a pointer would give the
// wrong count.
#define CHECK_ALL(t) check(t, sizeof(t) / sizeof(t[0]))

TEST(JsParse, SyntaxErrors) {
  const Case cases[] = {
      {"a b", "syntax: ; near line 1\n"},
      {"var a = 1;\nvar b = ;", "syntax: expression near line 2\n"},
      {"var a = (1 +\n", "syntax: expression near line 2\n"},
      {"function (a) {}", "syntax: ( near line 1\n"},
      {"foo : while (0) {}", "syntax: ; near line 1\n"},
      {"class A {}", "syntax: classes and modules are not supported near line 1\n"},
      {"import x from 'y'", "syntax: classes and modules are not supported near line 1\n"},
      {"var c = class {}", "syntax: classes are not supported near line 1\n"},
      {"var [a, b] = [1, 2]", "syntax: name (destructuring is not supported) near line 1\n"},
      {"function f({a}) {}", "syntax: parameter (destructuring is not supported) near line 1\n"},
      {"[a, b] = [1, 2]", "syntax: assignment target (destructuring is not supported) near line 1\n"},
      {"var o = {+: 1}", "syntax: property near line 1\n"},
      {"if (1 {", "syntax: ) near line 1\n"},
      {"{ var a = 1;", "syntax: } near line 1\n"},
      {"do x++; until (x)", "syntax: while near line 1\n"},
      {"switch (1) { foo: }", "syntax: case near line 1\n"},
      {"var a = [1, 2", "syntax: ] near line 1\n"},
      {"f(1, 2", "syntax: ) near line 1\n"},
      {"x = a ? b;", "syntax: : near line 1\n"},
      {"var f = (a, b) = 1", "syntax: assignment target (destructuring is not supported) near line 1\n"},
      // only the first error counts, and nothing of the script runs
      {"console.log(1);\n\n)\n(", "syntax: expression near line 3\n"},
  };
  CHECK_ALL(cases);
}

// In the first row, the newline before ++ makes it a prefix of b, so a stays 1 and b becomes 2. In
// the second, a newline right after return ends the statement, so f gives undefined.
TEST(JsParse, AutomaticSemicolonsAndLines) {
  const Case cases[] = {
      {"var a = 1, b = 1\na\n++b\nconsole.log(a, b)", "1 2\n"},
      {"function f() { return\n5 }\nconsole.log(f())", "undefined\n"},
      {"var x = 1\nvar y = 2\nconsole.log(x + y)", "3\n"},
      {"console.log('x'); var s = \"abc", "x\n"},    // an unclosed string runs to the end
      {"console.log('y'); var t = `abc", "y\n"},     // so does a template
      {"console.log('z') /* never closed", "z\n"},  // and a block comment
      {"console.log(1) <!-- an old comment\nconsole.log(2)", "1\n2\n"},
  };
  CHECK_ALL(cases);
}

// A slash after a value (a number, a name, a closing parenthesis or bracket) divides. Elsewhere,
// as after =, return, typeof, [ or a comma, it opens a regular expression, and a / inside a class
// [...] does not end it.
TEST(JsParse, RegexOrDivide) {
  const Case cases[] = {
      {"var a = 10 / 2 / 5; console.log(a)", "1\n"},
      {"var x = 8, g = 2; console.log(x / g / 2, (x) / 2, [x][0] / 4)", "2 4 2\n"},
      {"var r = /ab+c/gi; console.log(r.source, typeof r)", "ab+c object\n"},
      {"function f() { return /x[/]y/ } console.log(f().source)", "x[/]y\n"},
      {"console.log(typeof /a/, [/b/][0].source, (1, /c/).source)", "object b c\n"},
  };
  CHECK_ALL(cases);
}

// In "true?.5:1" the ?. is followed by a digit, so it reads as a conditional with the number .5,
// not as optional chaining.
TEST(JsParse, NumbersStringsAndLiterals) {
  const Case cases[] = {
      {"console.log(0x10, 1_000, 1.2.3, 10n + 1, .5, 5., 1e3)", "16 NaN NaN 11 0.5 5 1000\n"},
      {"var t = true?.5:1; console.log(t)", "0.5\n"},
      {"console.log(-2 ** 2, 2 ** 3 ** 2, (-2) ** 3)", "4 512 -8\n"},
      {"console.log('\\x41', '\\u00e9' === '\\xe9', '\\u00e9'.length, 'a\\\nb', 'q\\'s', '\\u{41}')",
       "A true 1 ab q's A\n"},
      {"var k = 'z', o = {k, [k + 1]: 2, m() { return 3 }, 'q r': 4, 5: 6, 1.50: 7, ...{s: 8}};"
       "console.log(o.k, o.z1, o.m(), o['q r'], o[5], o['1.50'], o.s)",
       "z 2 3 4 6 7 8\n"},
      {"console.log([1,,2].length, [,].length, [...[1, 2], 3].join())", "3 1 1,2,3\n"},
  };
  CHECK_ALL(cases);
  // The same 10n split over two scripts prints NaN, while 10n + 1 within one script above gives
  // 11.
  EXPECT_EQ(js_lines(std::vector<std::string>{"var q = 10n", "console.log(q)"}), "NaN\n");
  const Case escapes[] = {
      {"var s = '\\xZZ'; console.log(s.length, s.charCodeAt(0))", "1 0\n"},
      {"var s = '\\u{1F600}'; console.log(s.charCodeAt(0), s.charCodeAt(1), s.charCodeAt(2))", "255 152 128\n"},
      {"var s = '\\0\\b\\f\\v\\r'; console.log(s.charCodeAt(0), s.charCodeAt(1), s.charCodeAt(2), s.charCodeAt(3),"
       " s.charCodeAt(4))",
       "0 8 12 11 13\n"},
      {"console.log('\\q\\\\')", "q\\\n"},
      {"var r = /a\\/b[/]c/gim; console.log(r.source)", "a/b[/]c\n"},
  };
  CHECK_ALL(escapes);
}

// async stays an ordinary name when no function or arrow follows it, as the rows assigning and
// calling a variable named async show. Awaiting a plain value gives that value, so
// console.log(k()) prints 4.
TEST(JsParse, AsyncLabelsAndNew) {
  const Case cases[] = {
      {"var f = async () => 1, g = async function () { return 2 }, h = async x => x * 3;"
       "console.log(f(), g(), h(2))",
       "1 2 6\n"},
      {"async function k() { return await 4 } console.log(k())", "4\n"},
      {"var async = 5; async = async + 1; console.log(async)", "6\n"},
      {"var async = function (x) { return x * 2 }; console.log(async(4))", "8\n"},
      {"var n = 0; outer: for (var i = 0; i < 3; i++) { for (var j = 0; j < 3; j++) { if (j == 1) break outer; n++ } }"
       "console.log(n)",
       "3\n"},
      {"var n = 0; a: for (var i = 0; i < 3; i++) { n++; continue a; } console.log(n)", "3\n"},
      {"function F() { this.v = 7 } var o = new F; console.log(o.v)", "7\n"},
      {"var ns = {C: function (x) { this.x = x }}; console.log(new ns.C(5).x)", "5\n"},
      {"function T() { return new.target } console.log(T())", "undefined\n"},
  };
  CHECK_ALL(cases);
}

TEST(JsEval, BudgetAndRecursion) {
  // The endless loop is stopped by the step budget. The next script in the same list reports the
  // same error and never prints 1, so the exhausted budget carries over to it.
  EXPECT_EQ(js_lines(std::vector<std::string>{"while (true) {}", "console.log(1)"}),
            "error: the script ran too long and was stopped\nerror: the script ran too long and was stopped\n");
  // d(119) nests 120 calls of d and returns 'ok', while d(120) needs 121 and raises a RangeError,
  // which try/catch can catch. Recursion through natives such as forEach and apply ends in the
  // same error.
  const Case cases[] = {
      {"function d(n) { return n ? d(n - 1) : 'ok' } console.log(d(119))", "ok\n"},
      {"function d(n) { return n ? d(n - 1) : 'ok' } console.log(d(120))", "error: RangeError: too much recursion\n"},
      {"function r() { r() } try { r() } catch (e) { console.log('caught', e) }",
       "caught RangeError: too much recursion\n"},
      {"var n = 0; function f() { n++; [1].forEach(f) } f(); ", "error: RangeError: too much recursion\n"},
      {"var ap = (function () {}).apply, a = [ap]; a.push(a); ap.apply(ap, a)", "error: RangeError: too much recursion\n"},
      {"var c = (function () {}).call; c.call(c, c, c, c)", "error: TypeError: not a function\n"},
  };
  CHECK_ALL(cases);
}

// Steps are counted by evaluation: one for every node evaluated, however the evaluator gets to
// its value. Each row's count is worked out by hand from that rule (a statement, its expression
// and every operand read count one each; a store of a name reads nothing, a store of a member or
// an index evaluates its object and key again; natives count nothing, the script code they call
// back does).
int32_t steps_of(const char* setup, const char* stmt) {
  // A fresh context for each call means every row starts from the same setup values (i is 0, j is
  // 5, t is 1), and the loop and logical counts below depend on those values.
  JCtx* c = js_ctx_new();
  js_lib_install(c);
  js_exec(c, setup, std::strlen(setup));
  // Only the difference is returned, so steps spent installing the library and running the setup
  // do not count.
  int32_t before = c->steps;
  js_exec(c, stmt, std::strlen(stmt));
  int32_t n = c->steps - before;
  js_ctx_free(c);
  return n;
}

TEST(JsEval, StepsCountEveryEvaluation) {
  const char* setup =
      "var i = 0, j = 5, t = 1, o = {x: 1, m: function () {}}, a = [1, 2, 3], s = 'ab'; g = 1;"
      "function f(p) { return p } function F(p) { this.p = p }";
  // Worked example: "while (i < 3) i++" with i at 0 runs the test four times at 3 steps each
  // (comparison, i, 3) and the body three times at 3 (statement, update, read), plus 1 for the
  // loop: 12 + 9 + 1 = 22. "for (var k = 0; k < 3; k++) ;" adds 2 for the var and its initialiser,
  // 4 tests of 3, 3 updates of 2 and 3 empty bodies of 1: 1 + 2 + 12 + 6 + 3 = 24.
  static const struct { const char* stmt; int32_t steps; } rows[] = {
      // statement 1, update 1, the name read 1
      {"i++", 3}, {"++i", 3}, {"i--", 3}, {"--i", 3}, {"g++", 3}, {"nope++", 3},
      // statement, update, member read (member 1, object 1), store (object 1)
      {"o.x++", 5}, {"--o.x", 5},
      // statement, update, index read (index, object, key), store (object, key)
      {"a[1]++", 7}, {"a[i]--", 7},
      // statement, assignment, value (infix 1, two operands), no read for a name's store
      {"i = i + 1", 5}, {"i = j = 2", 4}, {"x = 1", 3},
      {"o.x = 3", 4}, {"a[0] = 3", 5},
      // compound: statement, assignment, target read, right side, store
      {"i += 1", 4}, {"i -= j", 4}, {"i *= 2", 4}, {"i <<= 1", 4}, {"i **= 1", 4}, {"g += 1", 4},
      {"o.x += 2", 6}, {"a[i] += 2", 8}, {"s += 'c'", 4},
      // logical: the right side only when it is stored
      {"i ||= 5", 4}, {"t ||= 5", 3}, {"i &&= 5", 3}, {"t &&= 5", 4}, {"i ?\?= 5", 3},
      {"i || j", 4}, {"t || j", 3}, {"i < j ? i : j", 6},
      {"typeof nope", 2}, {"typeof i", 3}, {"-i", 3}, {"delete o.x", 3}, {"delete a[0]", 4}, {"delete i", 2},
      {"s.length", 3}, {"[i, ...a]", 4}, {"({x: i, [s]: 1})", 5}, {"`${i}-${j}`", 4}, {"(i, j)", 4},
      {"var q = i", 2}, {"if (i) j++; else j--", 5},
      // calls: statement, call, callee (or its object), arguments, then the body block and its statements
      {"f(i)", 7}, {"o.m()", 4}, {"new F(i)", 9}, {"[1, 2].map(x => x + 1)", 16}, {"(() => i)()", 6},
      {"o['m']()", 5}, {"o.q?.()", 3},
      {"(function (p = 1) { return p })()", 7}, {"function z() {}", 1},
      // loops: the loop 1, then each test, body and update as often as they run
      {"while (i < 3) i++", 22}, {"do i++; while (i < 2)", 13},
      {"for (var k = 0; k < 3; k++) ;", 24}, {"for (let k = 0; k < 3; k++) {}", 24},
      {"for (var k in o) i++", 8}, {"for (var v of a) i += v", 14}, {"for (let k in o) {}", 4},
      {"for (o.y in o) ;", 6},
      {"try { throw i } catch (e) { j++ }", 8}, {"switch (i) { case 0: j++ }", 6},
  };
  // The logical rows follow the setup values. i is 0, so "i ||= 5" stores and counts 4 (statement,
  // assignment, read, 5); t is 1, so "t ||= 5" stops after the read and counts 3.
  for (const auto& r : rows) EXPECT_EQ(steps_of(setup, r.stmt), r.steps) << r.stmt;
  // A scope of many names is hashed; its variables count the same.
  std::string many = "var v0 = 0";
  // Builds forty globals v0 to v39 and a function h with forty locals w0 to w39. h then updates
  // w39 twice and returns it, so both a global and a local hashed name are measured.
  for (int k = 1; k < 40; k++) many += ", v" + std::to_string(k) + " = 0";
  many += "; function h() { var w0 = 0";
  for (int k = 1; k < 40; k++) many += ", w" + std::to_string(k) + " = 0";
  many += "; w39++; w39 += 1; return w39 }";
  static const struct { const char* stmt; int32_t steps; } hashed[] = {
      {"v39++", 3}, {"v39 += 1", 4}, {"v39 = v39 + 1", 5},
      // statement, call, callee; body: block, var (1 + 40 initialisers), 3 + 4, return 2
      {"h()", 3 + 1 + 41 + 3 + 4 + 2},
  };
  // The expected counts match the small-scope rows above (v39++ is 3 like i++, and v39 += 1 is 4
  // like i += 1), so the way a scope stores its names changes no step count.
  for (const auto& r : hashed) EXPECT_EQ(steps_of(many.c_str(), r.stmt), r.steps) << r.stmt;
}

TEST(JsEval, ScopesAndThis) {
  const Case cases[] = {
      {"console.log(this === window); var o = {f: function () { return (() => this)() }}; console.log(o.f() === o)",
       "true\ntrue\n"},
      {"var x = 1; function f() { var x = 2 } f(); console.log(x)", "2\n"},
      {"console.log(y); var y = 3; console.log(y)", "undefined\n3\n"},
      {"var fs = []; for (let i = 0; i < 3; i++) fs.push(() => i); console.log(fs[0](), fs[1](), fs[2]())",
       "0 1 2\n"},
      {"var fs = []; for (var i = 0; i < 3; i++) fs.push(() => i); console.log(fs[0](), fs[1](), fs[2]())",
       "3 3 3\n"},
      {"var fs = []; for (let k in {a: 1, b: 2}) fs.push(() => k); console.log(fs[0](), fs[1]())", "a b\n"},
      {"zz++", "error: ReferenceError: zz is not defined\n"},
      {"try { zz++ } catch (e) {} console.log(typeof zz); w = 5; console.log(window.w, w)", "undefined\n5 5\n"},
      {"function f() { return typeof arguments + arguments.length } console.log(f(1, 2))", "object2\n"},
      {"function f(a, b = a + 1, ...r) { return [a, b, r.length] } console.log(f(1) + ' ' + f(1, 5, 6, 7))",
       "1,2,0 1,5,2\n"},
      {"var f = function g(n) { return n ? g(n - 1) + 1 : 0 }; console.log(f(3), typeof g)", "3 undefined\n"},
      {"{ function inner() { return 1 } } console.log(typeof inner)", "function\n"},
      {"function f() { return this } console.log(f(), f.call(5))", "undefined 5\n"},
      {"var o = {v: 1, get() { return this.v }}; var b = o.get.bind({v: 2}); console.log(b(), b.call(o))", "2 2\n"},
  };
  CHECK_ALL(cases);
  // Both sources run in one context, so the second still sees shared and twice from the first, yet
  // window.shared prints undefined.
  EXPECT_EQ(js_lines(std::vector<std::string>{"var shared = 1; function twice(x) { return 2 * x }",
                                              "console.log(twice(shared), window.shared)"}),
            "2 undefined\n");
}

// In the long-array row, b.concat joins eleven copies of 100000 holes, so a starts with length
// 1100000, and the write at a.length makes it 1100001.
TEST(JsEval, ArraysStringsAndOperators) {
  const Case cases[] = {
      {"var a = [1]; a['-1'] = 5; console.log(a[-1], a['-1'])", "undefined 5\n"},
      {"var a = []; a[1000000] = 7; var k = []; for (var i in a) k.push(i); console.log(a[1000000], a.length, k.join())",
       "undefined 0 1000000\n"},
      // Items past index 1000000 of a long array are items: written in place, read back, appended to.
      {"var b = Array(100000), a = b.concat(b, b, b, b, b, b, b, b, b, b); a[1000005] = 7; a[1000005] += 1;"
       "a['1000006'] = 'k'; a[a.length] = 'end'; a[a.length + 1] = 'gap';"
       "console.log(a[1000005], a[1000006], a.length, a[1100000], a.indexOf(8))",
       "8 k 1100001 end 1000005\n"},
      {"var a = [1, 2, 3]; a.length = 1; a[3] = 4; console.log(a.join(), a.length)", "1,,,4 4\n"},
      {"var s = '\\u00e9'; console.log(s.length, s.charCodeAt(1), s[1].charCodeAt(0))", "1 169 169\n"},
      {"console.log(2 ** 0.5, 2 ** 3, 3 ** 200, 2 ** -1, 5 ** 0)", "0 8 0 0 1\n"},
      {"console.log(1 + [1], true + 1, null + 1, 'a' + null, [] + {}, 1 + undefined)",
       "11 2 1 anull [object Object] NaN\n"},
      {"var a = [1, undefined, , 3]; console.log('length' in a, 0 in a, 1 in a, 2 in a, 3 in a)",
       "true true false false true\n"},
      {"console.log(7 % -3, -7 % 3, 5 / 0, -5 / 0, 0 / 0)", "1 -1 Infinity -Infinity NaN\n"},
      {"console.log(-1 >>> 28, -16 >> 2, 1 << 33, 5 & 3, 5 | 3, 5 ^ 3, ~5)", "15 -4 2 1 7 6 -6\n"},
      {"console.log('a' < 'b', 'ab' < 'a', 'a' < 'ab', '10' < '9', 10 < 9, 'x' < 1, NaN <= NaN)",
       "true false true true false false false\n"},
      {"var a = [3]; console.log(a instanceof Array, {} instanceof Array, a instanceof Object)", "true false true\n"},
      {"function P() {} var p = new P(); console.log(p instanceof P, P.prototype.constructor === P)", "true true\n"},
      {"var x; x ?\?= 4; var y = 0; y ||= 5; var z = 1; z &&= 6; console.log(x, y, z)", "4 5 6\n"},
      {"var o = {a: {b: 1}}; console.log(o?.a?.b, o.q?.b, o.q?.(), o['a']?.['b'])", "1 undefined undefined 1\n"},
      {"var n = null; console.log(n?.x); n?.x.y", "undefined\nerror: TypeError: cannot read a property of undefined or null\n"},
      {"var u; u.x = 1", "error: TypeError: cannot set a property of undefined or null\n"},
      {"var o = {}; o.f()", "error: TypeError: f is not a function\n"},
      {"nope()", "error: ReferenceError: nope is not defined\n"},
      {"var q = 1; q()", "error: TypeError: q is not a function\n"},
      {"[1][0]()", "error: TypeError:  is not a function\n"},
      {"new 5", "error: TypeError: not a constructor\n"},
      {"var x = 'str'; x.y = 1; console.log(x.y, (5).toString(16), (255).toString(16), (-1).toString(16))",
       "undefined 5 ff 0\n"},
      {"function F() { return {a: 1} } console.log(new F().a, new String(5) === '5')", "1 true\n"},
      {"var o = {a: 1}; console.log(delete o.a, o.a, delete o.zz, delete 5)", "true undefined true true\n"},
  };
  CHECK_ALL(cases);
}

// In the last row, w0 to w2999 take 10·2 + 90·3 + 900·4 + 2000·5 = 13890 characters, and the 2999
// spaces between them bring the length to 16889.
TEST(JsLib, SplitAndJoin) {
  const Case cases[] = {
      {"console.log('a,b,,c'.split(',').length, 'a,b,,c'.split(',')[2] === '', 'ab'.split('').join('|'))",
       "4 true a|b\n"},
      {"console.log('x'.split().length, 'abc'.split(/b/)[0], ',a,'.split(',').join(';'))", "1 abc ;a;\n"},
      {"console.log([1, null, undefined, 'x', true, 2.5].join(), [].join(), [[1, 2], {}].join('+'))",
       "1,,,x,true,2.5  1,2+[object Object]\n"},
      {"var w = []; for (var i = 0; i < 3000; i++) w.push('w' + i); var s = w.join(' ');"
       "console.log(s.split(' ').length, s.length)",
       "3000 16889\n"},
  };
  CHECK_ALL(cases);
}

// `splice` moves the items in place: tens of thousands of removals and insertions on a long array
// fit an arena of 8 MB (a copy of the tail at each call would need gigabytes). `sort` takes its
// scratch outside the arena, so sorting an array a hundred times needs no more than once.
TEST(JsLib, SpliceAndSortWorkInPlace) {
  // The first row removes the middle item 19999 times from 0..19999, which leaves only a[0] = 0,
  // so s sums 1..19999 = 199990000. In the sort row, the values (i * 7919) % 20011 are compared as
  // text, so the smallest items are 0 and 1 and the last is 9999.
  const Case cases[] = {
      {"var a = []; for (var i = 0; i < 20000; i++) a.push(i); var s = 0;"
       "for (var j = 0; j < 19999; j++) s += a.splice(a.length >> 1, 1)[0]; console.log(a.length, a[0], s)",
       "1 0 199990000\n"},
      {"var a = [1, 2]; for (var j = 0; j < 20000; j++) a.splice(0, 0, j); console.log(a.length, a[0], a[19999], a[20001])",
       "20002 19999 0 2\n"},
      {"var a = ['p', 'q', 'r']; for (var j = 0; j < 20000; j++) a.splice(1, 2, j, 'y', 'z');"
       "console.log(a.length, a.slice(0, 4).join(), a.slice(-3).join())",
       "20003 p,19999,y,z z,z,z\n"},
      {"function t(f) { var a = [1, 2, 3, 4, 5], r = f(a); return a.join() + '|' + r.join() + '|' + (r !== a) }"
       "console.log(t(a => a.splice(-2, 1, 'a', 'b', 'c')), t(a => a.splice(1, 3)), t(a => a.splice(5, 0, 6, 7)),"
       " t(a => a.splice(2, 10, 'x')), t(a => a.splice(0, 0)), t(a => a.splice(-9, 1)), t(a => a.splice(1, -1, 'm')))",
       "1,2,3,a,b,c,5|4|true 1,5|2,3,4|true 1,2,3,4,5,6,7||true 1,2,x|3,4,5|true 1,2,3,4,5||true 2,3,4,5|1|true "
       "1,m,2,3,4,5||true\n"},
      {"var a = []; for (var i = 0; i < 20000; i++) a.push((i * 7919) % 20011); for (var j = 0; j < 100; j++) a.sort();"
       "console.log(a[0], a[1], a[19999], a.length)",
       "0 1 9999 20000\n"},
      {"var b = [10, 'b', 9, 'a', [1, 2], 1.5, -3, 1e21, true, null]; for (var j = 0; j < 3; j++) b.sort(); console.log(b.join(' '))",
       "-3 1,2 1.5 10 1e+21 9 a b  true\n"},
  };
  // A plain loop replaces CHECK_ALL here so that each script gets an arena of 8 << 20 bytes, the 8
  // MB the comment above relies on.
  for (const Case& k : cases) EXPECT_EQ(js_lines(k.src, 8 << 20), k.want) << k.src;
}

TEST(JsEval, ControlFlow) {
  const Case cases[] = {
      {"function f(x) { var r = []; switch (x) { default: r.push('d1'); case 1: r.push(1); default: r.push('d2');"
       " case 2: r.push(2); break; case 3: r.push(3) } return r.join() } console.log(f(1), f(2), f(3), f(9))",
       "1,d2,2 2 3 d2,2\n"},
      {"function f() { try { throw 'e' } finally { return 'f' } } console.log(f())", "f\n"},
      {"try { try { throw 'inner' } finally { console.log('fin') } } catch (e) { console.log('got', e) }",
       "fin\ngot inner\n"},
      {"try { throw {message: 'boom'} } catch (e) { console.log(e.message) } throw {message: 'top'}",
       "boom\nerror: top\n"},
      {"throw [1, 2]", "error: 1,2\n"},
      {"var i = 0; do { i++; if (i == 2) continue; if (i > 4) break } while (true); console.log(i)", "5\n"},
      {"var n = 0; for (var k of [1, 2, 3]) n += k; for (var ch of 'ab') n += ch; console.log(n)", "6ab\n"},
      {"var o = {length: 2, 0: 'x', 1: 'y'}; var s = ''; for (let v of o) s += v; console.log(s)", "xy\n"},
      {"var n = 0; for (;;) { if (++n == 3) break } console.log(n)", "3\n"},
      {"function f() { for (var i = 0; i < 5; i++) { if (i == 2) return i } } console.log(f())", "2\n"},
      {"console.log(`a${1 + 1}b${'c'}`, `${1 2}`, `${)}`, `\\${x}`)", "a2bc 1 undefined ${x}\n"},
      {"function tag(s) { return '<' + s + '>' } console.log(tag`x${1}y`)", "<x1y>\n"},
      {"var log = []; var o = {[(log.push('k'), 'a')]: (log.push('v'), 1)}; console.log(log.join(), o.a)", "v,k 1\n"},
  };
  CHECK_ALL(cases);
}

// Deep nesting ends in a syntax error or an exception, never a crash.
TEST(JsEval, DeepNesting) {
  // Repeats s n times, building the deeply nested sources below.
  auto rep = [](const char* s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
  };
  // The first seven cases nest in the source text and fail while parsing, so nothing runs. The
  // next three parse, but they build a chain 100000 deep (members, a sum, calls) that raises a
  // RangeError when evaluated.
  std::string nested = "syntax: nesting too deep near line 1\n";
  EXPECT_EQ(js_lines(rep("(", 100000) + "1" + rep(")", 100000)), nested);
  EXPECT_EQ(js_lines(rep("[", 100000) + rep("]", 100000)), nested);
  EXPECT_EQ(js_lines(rep("{", 100000) + rep("}", 100000)), nested);
  EXPECT_EQ(js_lines(rep("!", 100000) + "1"), nested);
  EXPECT_EQ(js_lines(rep("if (1) ", 100000) + ";"), nested);
  EXPECT_EQ(js_lines(rep("function f() {", 100000)), nested);
  EXPECT_EQ(js_lines("var x = " + rep("x => ", 100000) + "1"), nested);
  EXPECT_EQ(js_lines("var a = {b: 1}; a" + rep(".b", 100000)), "error: RangeError: nesting too deep\n");
  EXPECT_EQ(js_lines("var y = 1" + rep(" + 1", 100000) + "; console.log(y)"), "error: RangeError: nesting too deep\n");
  EXPECT_EQ(js_lines("var f = () => f; f" + rep("()", 100000)), "error: RangeError: nesting too deep\n");
  // Nesting within the limits works.
  EXPECT_EQ(js_lines("console.log(" + rep("(", 300) + "7" + rep(")", 300) + ")"), "7\n");
  // 2000 additions onto 1 give 2001, so a sum of this length stays within the limit, while one of
  // 100000 does not.
  EXPECT_EQ(js_lines("var y = 1" + rep(" + 1", 2000) + "; console.log(y)"), "2001\n");
  EXPECT_EQ(js_lines(rep("[", 300) + rep("]", 300) + "; console.log('ok')"), "ok\n");
}

// A call that made no function and left nothing behind gives its scope's room back; everything
// a call hands out (closures, objects, texts) stays valid.
TEST(JsEval, CallScopesGivenBack) {
  // fib(25) makes 2·fib(26) − 1 = 242785 calls. Fitting them into a 4 MB arena depends on each
  // call giving its scope back.
  EXPECT_EQ(js_lines("function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) } console.log(fib(25))",
                     4 << 20),
            "75025\n");
  // Block and turn scopes of loops that keep nothing need no memory per turn.
  EXPECT_EQ(js_lines("var s = 0; for (let i = 0; i < 200000; i++) { let x = i * 2; s = (s + x) % 1000003 }"
                     "function f() { var t = 0; for (var i = 0; i < 200000; i++) { var y = i; t = (t + y) % 7 }"
                     " return t } var o = {a: 1, b: 2}, n = 0; for (var j = 0; j < 50000; j++) for (let k in o) { let v = o[k]; n += v }"
                     "console.log(s, f(), n)",
                     1 << 20),
            "680003 3 150000\n");
  // These rows check the other side of that rule: closures, objects and strings returned from
  // calls stay readable after the call's scope is given back.
  const Case cases[] = {
      {"function adder(x) { return function (y) { return x + y } } var a = adder(1), b = adder(2);"
       "console.log(a(10), b(10), adder(3)(4))",
       "11 12 7\n"},
      {"function mk(i) { return {v: i} } function txt(i) { return 'a' + i } var xs = [];"
       "for (var i = 0; i < 3; i++) { xs.push(mk(i)); xs.push(txt(i * 11)) }"
       "console.log(xs.map(function (x) { return typeof x == 'object' ? x.v : x }).join())",
       "0,a0,1,a11,2,a22\n"},
      {"function deep(n) { return n ? deep(n - 1) : function () { return n } } console.log(deep(5)())", "0\n"},
      {"function f(n, acc) { if (n == 0) return acc; return f(n - 1, acc + n) } console.log(f(100, 0))", "5050\n"},
  };
  CHECK_ALL(cases);
}

// A for-in loop run many times keeps running its body: its key buffer is sized to its keys.
// Argument lists longer than 8 values, or with a spread, are held only for the call: tens of
// thousands of such calls and `new`s fit an arena of 8 MB (the objects made take 5 MB of it).
TEST(JsEval, LongArgumentListsCostNoArena) {
  // add gets 1 and 2 from the spread, plus 5, which it ignores, so 20000 calls give 20000 × 3 =
  // 60000. nine returns its ninth argument i, and the sum of 0..19999 is 199990000. Q called with
  // ten spread values keeps the ninth, 9.
  const Case cases[] = {
      {"function add(x, y) { return x + y } var a = [1, 2], s = 0; for (var i = 0; i < 20000; i++) s += add(...a, 5);"
       "console.log(s)",
       "60000\n"},
      {"function nine(a, b, c, d, e, f, g, h, k) { return k } var s = 0;"
       "for (var i = 0; i < 20000; i++) s += nine(1, 2, 3, 4, 5, 6, 7, 8, i); console.log(s)",
       "199990000\n"},
      {"function P(v) {} var a = [1], n = 0; for (var i = 0; i < 20000; i++) if (new P(i, ...a) instanceof P) n++;"
       "for (var i = 0; i < 20000; i++) if (new P(i) instanceof P) n++; console.log(n)",
       "40000\n"},
      {"function Q(a, b, c, d, e, f, g, h, k) { this.k = k }"
       "console.log(new Q(1, 2, 3, 4, 5, 6, 7, 8, 9).k, new Q(...[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]).k)",
       "9 9\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(js_lines(k.src, 8 << 20), k.want) << k.src;
}

TEST(JsEval, ForInRunsManyTimes) {
  // 5000 turns over o's two keys plus 5000 turns over a one-item array give 10000 + 5000 = 15000.
  EXPECT_EQ(js_lines("var o = {a: 1, b: 2}, n = 0; for (var i = 0; i < 5000; i++) for (var k in o) n++;"
                     "for (var i = 0; i < 5000; i++) for (var v of [1]) n++; console.log(n)",
                     8 << 20),
            "15000\n");
}

TEST(JsEval, MessageLines) {
  // The expected size is ten one-digit lines of 2 characters plus fifty two-digit lines of 3, 170
  // in all. So only the first 60 of the 70 lines, 0 to 59, are kept.
  EXPECT_EQ(js_lines("for (var i = 0; i < 70; i++) console.log(i)").size(), std::string("0\n").size() * 10 + 3 * 50);
  std::string big(300, 'x');
  // Each line is cut to 200 characters before its newline. The "error: " prefix takes 7 of them
  // and leaves 193 for the thrown string, while console.log keeps 200 characters of its own text.
  EXPECT_EQ(js_lines("throw '" + big + "'"), "error: " + big.substr(0, 193) + "\n");
  EXPECT_EQ(js_lines("console.log('" + big + "')"), big.substr(0, 200) + "\n");
}

}  // namespace
