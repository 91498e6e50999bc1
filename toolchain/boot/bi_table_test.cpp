// The builtin table as a whole: every entry is reached by its own name and counts (no earlier
// family shadows it), and no name and count is listed twice.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hc_builtin.h"

namespace {

TEST(BuiltinTable, EveryEntryIsReachedAndListedOnce) {
  struct Ctx {
    std::set<std::string> seen;
    int entries = 0;
  } ctx;
  hc_builtin_each(
      [](const BiEntry* e, void* p) {
        Ctx& c = *(Ctx*)p;
        c.entries++;
        int top = e->kmax - e->kmin > 8 ? e->kmin + 8 : e->kmax;
        for (int k = e->kmin; k <= top; k++) {
          std::string key = e->name;
          key += '/';
          key += std::to_string(k);
          EXPECT_TRUE(c.seen.insert(key).second) << key << " listed twice";
          EXPECT_EQ(hc_builtin_find(e->name, k), e->fn) << key << " is shadowed";
        }
      },
      &ctx);
  EXPECT_GT(ctx.entries, 100);
  EXPECT_EQ(hc_builtin_find("clamp", 1), nullptr);
  EXPECT_EQ(hc_builtin_find("no_such_builtin", 1), nullptr);
}

}  // namespace
