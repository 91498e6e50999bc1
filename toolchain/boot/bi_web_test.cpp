/*
 * Runs the web builtins through the shared table helpers. pic_info answers a kind, a width and a
 * height, or an empty kind and two zeros for anything it cannot read. css_cascade answers an empty
 * list when nodes or sheet is not a list, and a call with a count outside an entry's range gives
 * "<not implemented>". css_scheme writes the global g_css_dark, so its tests set the flag first
 * and restore it afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "bi_test_util.h"
#include "web/css_engine.h"

namespace {

TEST(BiWeb, PicInfo) {
  run_table({
      {"pic_info", {std::string("GIF89a\x05\0\x07\0", 10)}, "[\"gif\", 5, 7]"},
      {"pic_info", {"<svg width='3' height='4'>"}, "[\"svg\", 3, 4]"},
      {"pic_info", {"abc"}, "[\"\", 0, 0]"},
      {"pic_info", {""}, "[\"\", 0, 0]"},
      {"pic_info", {12}, "[\"\", 0, 0]"},
      {"pic_info", {list_of({"GIF89a"})}, "[\"\", 0, 0]"},
  });
  EXPECT_EQ(eval("pic_info", {"a", "b"}), "<not implemented>");
}

TEST(BiWeb, CssCascade) {
  run_table({
      {"css_cascade", {list_of({list_of({1, "p", -1, 1, list_of({}), ""})}), list_of({"p{color:red}"}), 800},
       "[[[\"color\", \"red\"]]]"},
      {"css_cascade", {"nodes", list_of({}), 800}, "[]"},
      {"css_cascade", {list_of({}), "sheet", 800}, "[]"},
      {"css_cascade", {list_of({2, list_of({})}), list_of({}), "wide"}, "[[], []]"},
  });
  EXPECT_EQ(eval("css_cascade", {list_of({}), list_of({})}), "<not implemented>");
}

TEST(BiWeb, CssScheme) {
  struct Case {
    Val v;
    int dark;
  } cases[] = {{v_float(0), 1}, {v_float(1), 0}, {v_float(0.49), 1}, {v_float(0.5), 0},
               {v_str("light"), 1}, {v_float(NAN), 0}, {v_float(-3), 1}};
  for (Case& c : cases) {
    // Start from the opposite flag so that the check below proves the call wrote it; NaN compares
    // false with 0.5 and so stays light.
    g_css_dark = 1 - c.dark;
    std::string shown = show(c.v);
    EXPECT_EQ(eval("css_scheme", {c.v}), "1") << shown;
    EXPECT_EQ(g_css_dark, c.dark) << shown;
  }
  g_css_dark = 1;
}

// A user task may not change what pages are told: it gets 0 and the flag stays.
TEST(BiWeb, CssSchemeRefusedToUserTasks) {
  g_css_dark = 1;
  BiCall r = call_bi("css_scheme", {1}, true);
  ASSERT_NE(r.rc, -1);
  EXPECT_EQ(r.rc, HC_GO);
  ASSERT_EQ(r.sp_left, 1u);
  EXPECT_EQ(r.answer, "0");
  EXPECT_EQ(g_css_dark, 1);
}

}  // namespace
