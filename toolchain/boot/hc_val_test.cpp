/*
 * Unit tests for the value layer: string boxes and their character lookups, number clamping, the
 * three copy modes under the sharing switch, the copy counters, and release of borrows and of very
 * deep nesting. Tests that change g_share hold a ShareSwitch, so the setting is restored when they
 * end. Every test releases its values, so a leak or double free can show up under a sanitizer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "hc_val.h"

namespace {

// Restores g_share in the destructor, which also runs when an assertion ends the test early.
struct ShareSwitch {  // puts the sharing switch back after a test
  bool was = g_share;
  ~ShareSwitch() { g_share = was; }
};

TEST(Val, EmptyStringIsABoxOfItsOwn) {
  Val s = v_strn("", 0);
  EXPECT_EQ(s.tag, V_STR);
  EXPECT_EQ(str_box(s.s)->rc, 1u);
  EXPECT_EQ(str_box(s.s)->cc, HC_NO_CHAR);
  EXPECT_EQ(s.slen, 0u);
  EXPECT_EQ(s.s[0], 0);
  // The count is computed and cached here; character 0 of an empty string does not exist.
  EXPECT_EQ(hc_val_chars(s.s, 0), 0u);
  EXPECT_EQ(hc_val_char_off(s.s, 0, 0), HC_NO_CHAR);
  EXPECT_EQ(hc_ord(s.s, 0), 0u);
  EXPECT_EQ(s.list, nullptr);
  v_free(&s);
  EXPECT_EQ(s.tag, V_NIL);
}

TEST(Val, Characters) {
  const char em[] = "a\xE2\x80\x94" "b";  // a, em dash, b
  Val s = v_strn(em, 5);
  EXPECT_EQ(hc_val_chars(s.s, 5), 3u);
  EXPECT_EQ(hc_val_char_off(s.s, 5, 1), 1u);
  EXPECT_EQ(hc_char_span(s.s, 5, 1), 3u);
  EXPECT_EQ(hc_val_char_off(s.s, 5, 2), 4u);
  EXPECT_EQ(hc_val_char_off(s.s, 5, 0), 0u);  // a walk back
  EXPECT_EQ(hc_val_char_off(s.s, 5, 3), HC_NO_CHAR);
  v_free(&s);
  // A leading continuation byte is not counted, so the only character starts at byte 1.
  EXPECT_EQ(hc_char_count("\x80" "a", 2), 1u);
  EXPECT_EQ(hc_char_off("\x80" "a", 2, 0), 1u);
  // Incomplete sequences, and a lead byte at the end, give back the first byte's own value.
  EXPECT_EQ(hc_ord("\xE2" "ab", 3), 0xE2u);
  EXPECT_EQ(hc_ord("x\xC3", 2), 'x');
  EXPECT_EQ(hc_ord("\xC3", 1), 0xC3u);
  EXPECT_EQ(hc_ord("\xE2\x80\x94", 3), 0x2014u);
  char b[5];
  EXPECT_EQ(hc_chr(0x10FFFF, b), 4);
  EXPECT_EQ(memcmp(b, "\xF4\x8F\xBF\xBF", 4), 0);
  // Past the code point range, hc_chr writes a single NUL.
  EXPECT_EQ(hc_chr(0x110000, b), 1);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(hc_chr(0x2014, b), 3);
  EXPECT_EQ(hc_chr(0xE9, b), 2);
}

TEST(Val, CharLookupInOrderAndBackwards) {
  // Many multibyte characters read in order, then backwards, agree with the plain helper.
  std::string t;
  // Every third character is two bytes, so the 300 characters take 400 bytes and byte offsets
  // drift from character offsets.
  for (int i = 0; i < 300; i++) t += (i % 3) ? "x" : "\xC3\xA9";
  Val s = v_strn(t.data(), t.size());
  uint64_t cc = hc_val_chars(s.s, s.slen);
  // The forward pass takes the scan-from-memo path; the backward pass, one step at a time, mostly
  // takes the walk-back path.
  for (uint64_t q = 0; q < cc; q++) ASSERT_EQ(hc_val_char_off(s.s, s.slen, q), hc_char_off(t.data(), t.size(), q));
  for (uint64_t q = cc; q-- > 0;) ASSERT_EQ(hc_val_char_off(s.s, s.slen, q), hc_char_off(t.data(), t.size(), q));
  v_free(&s);
}

TEST(Val, NumI) {
  // NaN and magnitudes above 1e300 give 0 rather than a bound. 1e12 clamps to the upper bound, and
  // fractions truncate toward zero.
  EXPECT_EQ(hc_num_i(NAN, -5, 5), 0);
  EXPECT_EQ(hc_num_i(1e301, -HC_IDX_MAX, HC_IDX_MAX), 0);
  EXPECT_EQ(hc_num_i(-1e301, -HC_IDX_MAX, HC_IDX_MAX), 0);
  EXPECT_EQ(hc_num_i(2.9, 0, 10), 2);
  EXPECT_EQ(hc_num_i(-2.9, -HC_IDX_MAX, HC_IDX_MAX), -2);
  EXPECT_EQ(hc_num_i(1e12, -HC_IDX_MAX, HC_IDX_MAX), HC_IDX_MAX);
  EXPECT_EQ(hc_num_i(-3, 0, 10), 0);
}

// Takes over each value's reference. Room 0 is raised to 1, so pushing several items exercises
// growth.
List* list_of(std::initializer_list<Val> items) {
  List* l = hcl_new(0);
  for (Val v : items) hcl_push(l, v);
  return l;
}

TEST(Val, SameTaskCopySharesTheBox) {
  ShareSwitch keep;
  g_share = true;
  Val a = v_list(list_of({v_str("x"), v_float(1)}));
  Val b = v_dup(&a);
  EXPECT_TRUE(v_samebox(&a, &b));
  // One extra reference makes shr 1, so a is not unique until b is released.
  EXPECT_EQ(a.list->shr, 1u);
  EXPECT_FALSE(v_unique(&a));
  v_free(&b);
  EXPECT_EQ(a.list->shr, 0u);
  v_free(&a);  // freed once (ASan checks)
}

TEST(Val, NoShareCopiesEverything) {
  ShareSwitch keep;
  g_share = false;
  Val a = v_list(list_of({v_str("x")}));
  Val b = v_dup(&a);
  EXPECT_FALSE(v_samebox(&a, &b));
  EXPECT_NE(a.list->items[0].s, b.list->items[0].s);
  v_free(&a);
  v_free(&b);
}

TEST(Val, ForkMakesATopBoxAndSharesItems) {
  ShareSwitch keep;
  g_share = true;
  Val a = v_list(list_of({v_str("x")}));
  Val shared = v_dup(&a);
  // Fork gives a new top list sized exactly to the source (cap 1). Its string item is one more
  // reference, so rc becomes 2.
  Val f = v_fork(&a);
  EXPECT_FALSE(v_samebox(&f, &a));
  EXPECT_EQ(f.list->items[0].s, a.list->items[0].s);
  EXPECT_EQ(str_box(a.list->items[0].s)->rc, 2u);
  EXPECT_EQ(f.list->cap, 1u);
  v_free(&f);
  v_free(&shared);
  v_free(&a);
}

TEST(Val, DeepCopyCrossesTasksWithNothingShared) {
  Val a = v_list(list_of({v_str("x"), v_list(list_of({v_str("y")}))}));
  Val c = v_copy(&a);
  EXPECT_NE(c.list->items[0].s, a.list->items[0].s);
  EXPECT_NE(c.list->items[1].list, a.list->items[1].list);
  EXPECT_EQ(std::string(c.list->items[1].list->items[0].s), "y");
  v_free(&a);
  v_free(&c);
}

TEST(Val, ReleasingABorrowLeavesTheBox) {
  Val a = v_str("keep");
  Val b = v_borrow(a);
  v_free(&b);
  EXPECT_EQ(b.tag, V_NIL);
  EXPECT_EQ(str_box(a.s)->rc, 1u);
  v_free(&a);
}

TEST(Val, DeeplyNestedListsReleaseAndCopyWithoutRecursion) {
  // Two hundred thousand levels overflow any C++ stack if release or copy recursed.
  const int depth = 200000;
  // Each round wraps the previous list as the only item of a new one.
  Val v = v_list(hcl_new(0));
  for (int i = 0; i < depth; i++) {
    List* outer = hcl_new(1);
    hcl_push(outer, v);
    v = v_list(outer);
  }
  Val c = v_copy(&v);
  // Wrapping the copy in an organ exercises the organ paths of copy and release; w now owns c.
  Organ* o = organ_new("Wrap", 1);
  o->vals[0] = c;
  Val w{};
  w.tag = V_ORGAN; w.owned = 1; w.organ = o;
  Val wc = v_copy(&w);
  v_free(&v);
  v_free(&w);
  v_free(&wc);
}

TEST(Val, CopyStatistics) {
  ShareSwitch keep;
  g_share = true;
  CopyStats before = g_cs;
  Val a = v_list(list_of({v_float(1), v_float(2), v_float(3)}));
  // v_dup_at sets the site to 77 and leaves it current, so the fork's top copy is charged there as
  // well.
  Val b = v_dup_at(&a, 77);
  Val f = v_fork(&a);  // copies the top box at site 77 (the current site)
  EXPECT_EQ(g_cs.list_shared - before.list_shared, 1u);
  EXPECT_EQ(g_cs.list_shared_items - before.list_shared_items, 3u);
  EXPECT_EQ(g_cs.list_copied - before.list_copied, 1u);
  EXPECT_EQ(g_cs.site_items[77] - before.site_items[77], 3u);
  EXPECT_EQ(g_cs.site_lists[77] - before.site_lists[77], 1u);
  v_free(&a); v_free(&b); v_free(&f);
}

TEST(Val, TypeNamesAndNumbers) {
  Val v = v_nil();
  EXPECT_STREQ(type_name(&v), "nil");
  v.tag = 99;
  EXPECT_STREQ(type_name(&v), "nil");
  Val s = v_str("3");
  EXPECT_EQ(as_num(&s), 0.0);
  EXPECT_STREQ(type_name(&s), "string");
  v_free(&s);
}

}  // namespace
