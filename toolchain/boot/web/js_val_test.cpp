#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "js_testing.h"

namespace {

std::string fmt(double d) {
  char buf[40];
  return std::string(buf, size_t(js_fmtnum(d, buf)));
}

double num(const char* s) { return js_strnum(s, std::strlen(s)); }

TEST(JsVal, StringToNumber) {
  struct Case { const char* text; double want; } cases[] = {
      {"", 0}, {"  ", 0}, {" 12\n", 12}, {"0x1F", 31}, {"0xZZ", 0}, {"0x", NAN}, {"-0x10", NAN},
      {"1e3", 1000}, {"1e", 1}, {".5", 0.5}, {"5.", 5}, {".", NAN}, {"1_000", NAN}, {"\r1", NAN},
      {"Infinity", NAN}, {"+7", 7}, {"-2.5", -2.5}, {"1e-2", 0.01}, {"\t3\t", 3}, {"3x", NAN},
  };
  for (const Case& k : cases) {
    double got = num(k.text);
    if (std::isnan(k.want)) EXPECT_TRUE(std::isnan(got)) << k.text;
    else EXPECT_EQ(got, k.want) << k.text;
  }
  EXPECT_TRUE(std::isinf(num("1e400")));
  EXPECT_EQ(num("1e-400"), 0);
}

TEST(JsVal, NumberText) {
  struct Case { double d; const char* want; } cases[] = {
      {0, "0"}, {-0.0, "0"}, {0.1, "0.1"}, {0.1 + 0.2, "0.3"}, {2.0 / 3, "0.666666666666"},
      {99.99, "99.989999999999"}, {1e-7, "0.0000001"}, {1e-13, "0.0"}, {9007199254740992.0, "9007199254740992"},
      {1e18, "1e+18"}, {1.5e20, "1.5e+20"}, {9223372036854775808.0, "9.223372e+18"}, {1.5e300, "Infinity"},
      {-1.5e300, "-Infinity"}, {NAN, "NaN"}, {INFINITY, "Infinity"}, {-3.25, "-3.25"}, {-7, "-7"}, {123, "123"},
  };
  for (const Case& k : cases) EXPECT_EQ(fmt(k.d), k.want) << k.d;
}

TEST(JsVal, IntegerForms) {
  JCtx* c = js_ctx_new();
  EXPECT_EQ(js_tonum_i(c, jv_n(3.9)), 3);
  EXPECT_EQ(js_tonum_i(c, jv_n(-3.9)), -3);
  EXPECT_EQ(js_tonum_i(c, jv_n(1e10)), 2147483647);
  EXPECT_EQ(js_tonum_i(c, jv_n(-1e10)), INT32_MIN);
  EXPECT_EQ(js_tonum_i(c, jv_n(NAN)), 0);
  EXPECT_EQ(js_toi32(4294967296.0 + 5), 5u);
  EXPECT_EQ(int32_t(js_toi32(-1)), -1);
  EXPECT_EQ(js_toi32(-1), 4294967295u);
  EXPECT_EQ(js_toi32(1e301), 0u);
  EXPECT_EQ(js_toi32(INFINITY), 0u);
  EXPECT_EQ(js_toi32(-INFINITY), 0u);
  EXPECT_EQ(js_toi32(-4294967297.0), 4294967295u);
  EXPECT_EQ(js_num_i(NAN, -5, 5), 0);
  EXPECT_EQ(js_num_i(1e301, -5, 5), 0);
  EXPECT_EQ(js_num_i(9, -5, 5), 5);
  EXPECT_EQ(js_num_i(-9.5, -5, 5), -5);
  EXPECT_EQ(js_num_i(-2.7, -5, 5), -2);
  js_ctx_free(c);
}

TEST(JsVal, CanonicalIndex) {
  const char* yes[] = {"0", "7", "123456789"};
  const char* no[] = {"00", "007", "1234567890", "", "-1", "1a", "1.5"};
  uint32_t ix;
  for (const char* k : yes) EXPECT_TRUE(js_isidx(k, std::strlen(k), &ix)) << k;
  for (const char* k : no) EXPECT_FALSE(js_isidx(k, std::strlen(k), &ix)) << k;
  js_isidx("123456789", 9, &ix);
  EXPECT_EQ(ix, 123456789u);
}

// Conversions seen from scripts, one line each.
TEST(JsVal, ConversionsInScripts) {
  struct Case { const char* src; const char* want; } cases[] = {
      {"console.log(+[], +['7'], +[1,2], +true, +null, +undefined)", "0 7 NaN 1 0 NaN\n"},
      {"console.log([1, null, undefined, 2] + '')", "1,,,2\n"},
      {"console.log([[1, 2], 3] + '')", "1,2,3\n"},
      {"console.log(null == undefined, null == 0, '1' == 1, true == '1', [1] == 1, ({}) == '[object Object]')",
       "true false true true true true\n"},
      {"console.log(typeof null, typeof undefined, typeof 1, typeof '', typeof {}, typeof function(){}, typeof [])",
       "object undefined number string object function object\n"},
      {"console.log(NaN === NaN, 'ab' === 'a' + 'b', {} === {})", "false true false\n"},
      {"var a = []; a.push(a); console.log(a + '', +a)", " NaN\n"},  // an array inside itself ends
      // A function's text is exactly its 22 bytes, nothing after them.
      {"var t = String(function(){}); console.log(t.length, JSON.stringify(t + (() => 1)))",
       "22 \"function () { [code] }function () { [code] }\"\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(js_lines(k.src), k.want) << k.src;
}

TEST(JsVal, PropertyOrderAndReset) {
  EXPECT_EQ(js_lines("var o = {a: 1, b: 2, c: 3}; o.a = 9; delete o.b; o.b = 4; var k = [];"
                     "for (var n in o) k.push(n + o[n]); console.log(k.join())"),
            "a9,c3,b4\n");
}

// Objects and scopes with many names are hashed: lookups, overwrites, deletion, re-adding and the
// insertion order of enumeration behave as in a small object.
TEST(JsVal, ManyPropertiesAndNames) {
  EXPECT_EQ(js_lines("var o = {}; for (var i = 0; i < 20000; i++) o['k' + i] = i;"
                     "for (var i = 0; i < 20000; i += 2) delete o['k' + i];"
                     "o.k0 = 'again'; o.k1 = 'one'; o[''] = 'e'; var ks = Object.keys(o), bad = 0;"
                     "for (var i = 3; i < 20000; i += 2) if (o['k' + i] !== i) bad++;"
                     "console.log(ks.length, ks[0], ks[1], ks[ks.length - 2], '[' + ks[ks.length - 1] + ']', bad,"
                     " o.k1, o.k2, 'k4' in o, o[''], o.hasOwnProperty('k19999'), JSON.stringify(o).length)"),
            "10001 k1 k3 k19999 [k0] 0 one undefined false e true 138908\n");  // an empty name is never listed
  // A function with many variables and a global scope with many functions.
  std::string src = "function f(a0) {";
  for (int i = 1; i < 60; i++) src += " var v" + std::to_string(i) + " = " + std::to_string(i) + ";";
  src += " let v7 = 700; return function () { return a0 + v1 + v7 + v59 } }";
  for (int i = 0; i < 60; i++) src += " function g" + std::to_string(i) + "() { return " + std::to_string(i) + " }";
  src += " console.log(f(1000)(), g0() + g59(), typeof g60)";
  EXPECT_EQ(js_lines(src), "1760 59 undefined\n");
}

// Slots emptied by `delete` are swept out once they are as many as the others, so an object
// holds fewer than twice the slots of its names however often names come and go, and a name
// added again goes to the end of the enumeration order.
TEST(JsVal, DeletedSlotsAreSwept) {
  static const struct { const char* src; const char* want; } rows[] = {
      {"var o = {}; for (var i = 0; i < 200000; i++) { delete o.b; o.b = i } console.log(o.b, Object.keys(o).join())",
       "199999 b\n"},
      {"var o = {a: 1, c: 3}; for (var i = 0; i < 100000; i++) { delete o.b; o.b = i; delete o.a; o.a = -i }"
       "console.log(Object.keys(o).join(), o.a, o.b, o.c)",
       "c,b,a -99999 99999 3\n"},
      // hashed: each round moves one of 100 names to the end; the last 100 rounds fix the order
      {"var o = {}; for (var i = 0; i < 100; i++) o['k' + i] = i;"
       "for (var r = 0; r < 50000; r++) { var k = 'k' + r * 7 % 100; delete o[k]; o[k] = r }"
       "var ks = Object.keys(o), bad = 0; for (var i = 0; i < 100; i++) if (o[ks[i]] !== 49900 + i) bad++;"
       "console.log(ks.length, ks.slice(0, 4).join(), ks[99], bad)",
       "100 k0,k7,k14,k21 k93 0\n"},
      // hashed, then mostly deleted and filled again, over and over
      {"var o = {}; for (var i = 0; i < 30; i++) o['p' + i] = i;"
       "for (var r = 1; r <= 3000; r++) { for (var i = 0; i < 20; i++) delete o['p' + i];"
       " for (var i = 0; i < 20; i++) o['p' + i] = r }"
       "var ks = Object.keys(o); console.log(ks.length, ks[0], ks[10], ks[29], o.p0, o.p19, o.p20, 'p5' in o, o.p30)",
       "30 p20 p0 p19 3000 3000 20 true undefined\n"},
      {"var o = {}; for (var i = 0; i < 1000; i++) o['n' + i] = i; for (var i = 0; i < 1000; i++) if (i % 3) delete o['n' + i];"
       "var s = 0, n = 0; for (var k in o) s += o[k], n++;"
       "console.log(n, Object.keys(o).slice(0, 3).join(), s, 'n1' in o, o.n999, JSON.stringify(o).slice(0, 18))",
       "334 n0,n3,n6 166833 false 999 {\"n0\":0,\"n3\":3,\"n6\n"},
      {"var o = {a: 1, b: 2, c: 3}; delete o.a; delete o.b; delete o.c; o.c = 1; o.a = 2;"
       "console.log(Object.keys(o).join(), JSON.stringify(o), o.b, o.hasOwnProperty('b'))",
       "c,a {\"c\":1,\"a\":2} undefined false\n"},
      {"var o = {x: 1}; o[''] = 2; delete o.x; o.y = 3; delete o['']; o[''] = 4; delete o.y; o.y = 5;"
       "console.log(Object.keys(o).join(), o[''], JSON.stringify(o), Object.assign({}, o).y)",
       "y 4 {\"y\":5} 5\n"},
  };
  for (const auto& r : rows) {
    JCtx* c = js_ctx_new();
    js_lib_install(c);
    js_exec(c, r.src, std::strlen(r.src));
    EXPECT_EQ(std::string(c->log ? c->log : "", c->logn), r.want) << r.src;
    JProp* v = js_env_find(c->genv, "o", 1);
    ASSERT_TRUE(v && v->v.t == JO) << r.src;
    const JObj* o = v->v.u.o;
    int32_t live = 0;
    for (int32_t i = 0; i < o->np; i++) live += o->pr[i].k != nullptr;
    EXPECT_LE(o->np, 2 * live) << r.src;
    js_ctx_free(c);
  }
}

TEST(JsArena, BlocksAndLimit) {
  JsArena a{};
  a.limit = 2 * JS_BLOCK_MIN + (2 * JS_BLOCK_MIN + 16);
  void* p = js_alloc(&a, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(a.total, JS_BLOCK_MIN);
  // A request above the block size gets a block of exactly its rounded size.
  ASSERT_NE(js_alloc(&a, 2 * JS_BLOCK_MIN + 1), nullptr);
  EXPECT_EQ(a.total, JS_BLOCK_MIN + 2 * JS_BLOCK_MIN + 16);
  EXPECT_EQ(js_alloc(&a, JS_BLOCK_MIN + 16), nullptr);  // would pass the limit
  ASSERT_NE(js_alloc(&a, 16), nullptr);                 // a new block exactly reaches it
  EXPECT_EQ(a.total, a.limit);
  EXPECT_EQ(js_alloc(&a, JS_BLOCK_MIN), nullptr);
  js_arena_free(&a);
  EXPECT_EQ(a.total, 0u);
}

TEST(JsArena, FullArenaThrowsOnce) {
  JCtx* c = js_ctx_new();
  c->A.limit = c->A.total;  // nothing more can be had
  while (js_alloc(&c->A, 16)) {}
  JObj* o = js_obj(c, JC_OBJ, nullptr);
  EXPECT_EQ(o, &g_js_sink);
  EXPECT_EQ(c->ctl, 4);
  c->thrown = jv_s("first", 5);
  js_obj(c, JC_ARR, nullptr);
  EXPECT_EQ(std::string(c->thrown.u.s.p, c->thrown.u.s.n), "first");
  js_ctx_free(c);
}

// Concatenation grows the newest text in place; a full arena is an error, never an empty text.
TEST(JsArena, ConcatenationGrowth) {
  EXPECT_EQ(js_lines("var s = ''; for (var i = 0; i < 200000; i++) s += 'abcdefghij'; console.log(s.length)",
                     16 << 20),
            "2000000\n");
  EXPECT_EQ(js_lines("var s = 'x'; try { while (true) s += s; } catch (e) { console.log(e, s.length > 1000) }",
                     4 << 20),
            "out of memory true\n");
  EXPECT_EQ(js_lines("var s = 'ab', t = s + 'c', u = s + 'd'; console.log(s, t, u, t + u)"), "ab abc abd abcabd\n");
  // Texts grown side by side, and through temporaries, each keep growing in place.
  EXPECT_EQ(js_lines("var a = '', b = '', c = ''; for (var i = 0; i < 30000; i++) {"
                     " a += 'xxxxxxxxxx'; b += i + ','; c += a.length + ';' + b.length + ' ' }"
                     "console.log(a.length, b.length > 100000, c.length > 500000, a[0] + b[0] + c[0])",
                     24 << 20),
            "300000 true false x01\n");
  EXPECT_EQ(js_lines("var s = 'abc', t = s; s += 'd'; t += 'e'; var u = s; s += 'f'; console.log(s, t, u)"),
            "abcdf abce abcd\n");
}

}  // namespace
