// The screen, surface and machine builtins of a floor without a screen, and their refusals to
// user tasks.
#include "bi_test_util.h"

TEST(BiScreen, FixedAnswers) {
  run_table({
      {"gfx_ftext_w", {0, "abcd", 10}, "30"},
      {"gfx_ftext_w", {0, 5, 10}, "0"},
      {"gfx_info", {}, "[0, 0]"},
      {"gfx_modes", {}, "[]"},
      {"gfx_snapshot", {}, "\"\""},
      {"cpu_count", {}, "1"},
      {"boot_flag", {"quiet"}, "0"},
      {"surf_new", {64, 64}, "0"},
      {"surf_size", {1}, "[0, 0]"},
      {"surf_pixel", {1, 2, 3}, "-1"},
      {"surf_list", {}, "[]"},
      {"surf_blit", {1, 2, 3, 4, 5, 6, 7}, "0"},
      {"surf_blit", {1, 2, 3, 4, 5, 6, 7, 8}, "0"},
      {"gfx_mtext", {1, 2, 3, 4, 5, 6}, "0"},
      {"gfx_mtext", {1, 2, 3, 4, 5, 6, 7}, "0"},
      {"gfx_rect", {1, 2, 3, 4}, "<not implemented>"},  // another count is not this builtin
      {"pic_load", {5, 1, 1, 0}, "[0, 0, 0, 0, 0, \"\", \"no picture bytes were given\"]"},
      {"pic_load", {"GIF89a", 1, 1, 0},
       "[0, 0, 0, 0, 0, \"\", \"there is no screen to make a surface on\"]"},
      {"pic_frames", {"x", 0}, "[[], 0, 0, \"there is no screen to make a surface on\"]"},
      {"pic_frames", {0, 0}, "[[], 0, 0, \"no picture bytes were given\"]"},
  });
}

// The screen rule and the other families' user-task answers.
TEST(BiScreen, UserTasks) {
  struct Row {
    const char* name;
    int k;
    std::string want;  // the answer, or the refusal's text
  };
  const std::string paint =
      "%s: a program paints only into a surface of its own (surf_new, then surf_use) and has none "
      "in use";
  const std::string sys = "%s: a program may not use this (it belongs to the system)";
  for (const Row& r : std::vector<Row>{{"gfx_rect", 5, paint},
                                       {"gfx_text", 5, paint},
                                       {"gfx_ftext_w", 3, paint},
                                       {"gfx_modes", 0, sys},
                                       {"gfx_setmode", 2, sys},
                                       {"gfx_snapshot", 0, sys},
                                       {"surf_new", 2, "0"},
                                       {"surf_list", 0, "[]"},
                                       {"cpu_count", 0, "1"},
                                       {"boot_flag", 1, "0"},
                                       {"bm_init", 1, sys},
                                       {"hc_init", 1, "1"},
                                       {"img_take", 2, sys},
                                       {"img_progs", 0, sys},
                                       {"prog_load", 1, sys},
                                       {"prog_count", 0, "0"},
                                       {"prog_error", 0, "\"\""}}) {
    BiCall c = call_bi(r.name, std::vector<Arg>((size_t)r.k, Arg(1)), true);
    EXPECT_EQ(c.rc == HC_GO ? c.answer : c.err, r.want) << r.name;
  }
}

// Every gfx_ and surf_ name answers at each of its counts; the generated artifact of the golden
// case tests/golden/floor5/screen_names.case does the same through hch.
TEST(BiScreen, EveryNameAtItsCount) {
  int seen = 0;
  hc_builtin_each(
      [](const BiEntry* e, void* ctx) {
        if (strncmp(e->name, "gfx_", 4) && strncmp(e->name, "surf_", 5)) return;
        for (int k = e->kmin; k <= e->kmax; k++) {
          std::vector<Arg> args;
          for (int i = 0; i < k; i++) args.emplace_back(0);
          EXPECT_NE(eval(e->name, std::move(args)), "<not implemented>") << e->name;
        }
        ++*(int*)ctx;
      },
      &seen);
  EXPECT_EQ(seen, 41);
}
