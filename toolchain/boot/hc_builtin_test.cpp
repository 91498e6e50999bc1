/*
 * Checks which builtin names hc_user_refusal turns away from a program and with which reason, and
 * that hc_builtin_find answers nullptr when the name or the count does not match.
 */
#include <gtest/gtest.h>

#include <string>

#include "hc_builtin.h"

TEST(UserRefusal, SystemNamesAndSurfaces) {
  const char* sys = "%s: a program may not use this (it belongs to the system)";
  struct { const char* name; bool refused; bool system; } cases[] = {
      {"gfx_font", true, true},     {"gfx_setmode", true, true}, {"gfx_rect", true, false},
      {"img_save", true, true},     {"bm_read", true, true},     {"mod_load", true, true},
      {"plug_offer", false, false}, {"plug_mine", false, false}, {"plug_take", true, true},
      {"wait_key", true, true},     {"tls_trust", true, true},   {"prog_load", true, true},
      {"len", false, false},        {"surf_new", false, false},  {"task_spawn", false, false},
  };
  for (auto c : cases) {
    const char* why = hc_user_refusal(c.name);
    EXPECT_EQ(why != nullptr, c.refused) << c.name;
    if (!why) continue;
    if (c.system) {
      // A system refusal answers the format itself, with %s still in it; the interpreter fills it
      // with the builtin's name.
      EXPECT_STREQ(why, sys) << c.name;
    } else {
      EXPECT_NE(std::string(why).find("surface of its own"), std::string::npos) << c.name;
    }
  }
}

TEST(BuiltinFind, NameAndCountMatchTogether) {
  EXPECT_EQ(hc_builtin_find("no_such_builtin", 1), nullptr);
  // A known name with a negative count still finds nothing.
  EXPECT_EQ(hc_builtin_find("len", -1), nullptr);
}
