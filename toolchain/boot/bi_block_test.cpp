// The block map and the block cache, as sequences of calls and their answers (the state is
// process-wide, so each table runs in order from a fresh bm_init or hc_init).
#include "bi_test_util.h"

static std::string bytes(size_t n, char c = 'a') { return std::string(n, c); }

TEST(BiBlock, Map) {
  run_table({
      {"bm_init", {10}, "1"},
      {"bm_get", {10}, "1"},
      {"bm_get", {-1}, "1"},
      {"bm_get", {9}, "0"},
      {"bm_alloc", {3, 0}, "0"},
      {"bm_alloc", {3, 0}, "3"},
      {"bm_alloc", {5, 0}, "-1"},  // only bits 6 to 9 are left
      {"bm_used", {}, "6"},
      {"bm_set", {8, 100}, "1"},   // cut at the map's end
      {"bm_get", {9}, "1"},
      {"bm_used", {}, "8"},
      {"bm_set", {50, 1}, "1"},    // outside the map: done, nothing changes
      {"bm_used", {}, "8"},
      {"bm_set", {-1, 1}, "0"},
      {"bm_clear", {0, -1}, "0"},
      {"bm_clear", {1, 2.9}, "1"},
      {"bm_get", {1}, "0"},
      {"bm_get", {2.5}, "0"},
      {"bm_alloc", {2, 0}, "1"},
      {"bm_alloc", {1, 0}, "6"},
      {"bm_alloc", {0, 0}, "-1"},
      {"bm_alloc", {1, -1}, "-1"},
      {"bm_alloc", {1, "x"}, "7"},  // not a number reads as 0
  });
}

TEST(BiBlock, MapAllocSkipsFullBytesNeverWraps) {
  run_table({
      {"bm_init", {64}, "1"},
      {"bm_set", {0, 40}, "1"},
      {"bm_alloc", {4, 0}, "40"},
      {"bm_alloc", {30, 45}, "-1"},  // 19 bits left after 45: no wrap to 0
      {"bm_clear", {0, 2}, "1"},
      {"bm_alloc", {2, 10}, "44"},
      {"bm_alloc", {2, 0}, "0"},
      {"bm_used", {}, "46"},
  });
}

TEST(BiBlock, NoMap) {
  run_table({
      {"bm_init", {0}, "0"},
      {"bm_get", {0}, "1"},
      {"bm_alloc", {1, 0}, "-1"},
      {"bm_used", {}, "0"},
      {"bm_set", {0, 1}, "0"},
      {"bm_init", {4e12}, "0"},
      {"bm_get", {0}, "1"},
      {"bm_init", {"x"}, "0"},
  });
}

TEST(BiBlock, Cache) {
  run_table({
      {"hc_init", {0}, "1"},  // a cap of 0 turns the cache off
      {"hc_put", {1, "abc"}, "0"},
      {"hc_get", {1}, "\"\""},
      {"hc_stat", {1}, "1"},
      {"hc_init", {10000}, "1"},
      {"hc_stat", {1}, "0"},
      {"hc_put", {1, bytes(5000)}, "0"},
      {"hc_put", {2, bytes(5001)}, "0"},
      {"hc_stat", {3}, "1"},
      {"hc_stat", {2}, "5000"},
      {"hc_put", {3, ""}, "0"},
      {"hc_put", {3, 7}, "0"},
      {"hc_stat", {3}, "1"},
      {"hc_get", {9}, "\"\""},
      {"hc_drop", {9}, "0"},
      {"hc_drop", {1}, "1"},
      {"hc_stat", {3}, "0"},
      {"hc_stat", {4}, "0"},  // a drop is not a push-out
      {"hc_put", {1, "one"}, "0"},
      {"hc_put", {1.5, "one and a half"}, "0"},
      {"hc_get", {1}, "\"one\""},
      {"hc_get", {1.5}, "\"one and a half\""},
      {"hc_put", {1, "uno"}, "0"},
      {"hc_get", {1}, "\"uno\""},
      {"hc_stat", {2}, "17"},
      {"hc_stat", {0}, "3"},
      {"hc_stat", {1}, "1"},
      {"hc_stat", {5}, "0"},
      {"hc_put", {-3, "neg"}, "0"},
      {"hc_get", {-3}, "\"neg\""},
  });
}

TEST(BiBlock, CacheLeastRecentlyUsedGoesFirst) {
  run_table({
      {"hc_init", {8000}, "1"},
      {"hc_put", {1, bytes(4000)}, "0"},
      {"hc_put", {2, bytes(4000)}, "0"},
      {"hc_get", {1}, '"' + bytes(4000) + '"'},
      {"hc_put", {3, bytes(4000)}, "0"},
      {"hc_stat", {4}, "1"},
      {"hc_stat", {2}, "8000"},
      {"hc_stat", {3}, "2"},
      {"hc_get", {2}, "\"\""},
      {"hc_trim", {6000}, "4000"},  // block 1 was used least recently now
      {"hc_get", {1}, "\"\""},
      {"hc_stat", {4}, "2"},
      {"hc_trim", {0}, "0"},
      {"hc_put", {5, "x"}, "0"},   // the cap is 0 until the next hc_init
      {"hc_put", {5, "x"}, "0"},
      {"hc_get", {5}, "\"\""},
      {"hc_trim", {-5}, "0"},
  });
}

// A put that keeps nothing forgets the older contents of that key: the disk holds the newer bytes.
TEST(BiBlock, RefusedPutDropsTheOlderEntry) {
  run_table({
      {"hc_init", {10000}, "1"},
      {"hc_put", {7, "old"}, "0"},
      {"hc_put", {7, bytes(6000, 'n')}, "0"},  // more than half the cap
      {"hc_get", {7}, "\"\""},
      {"hc_stat", {3}, "0"},
      {"hc_stat", {2}, "0"},
      {"hc_put", {8, "old"}, "0"},
      {"hc_put", {8, ""}, "0"},
      {"hc_get", {8}, "\"\""},
  });
}

// After a small trim the cap creeps back up by 8192 bytes a put, also while the puts are still
// turned away for their size, so blocks of the usual size are kept again.
TEST(BiBlock, CapGrowsBackAfterASmallTrim) {
  run_table({
      {"hc_init", {1000000}, "1"},
      {"hc_put", {1, bytes(4096)}, "0"},
      {"hc_trim", {100}, "0"},          // the cap comes down to 0 bytes held
      {"hc_put", {2, bytes(4096)}, "0"},  // turned away; the cap is 8192 now
      {"hc_get", {2}, "\"\""},
      {"hc_put", {2, bytes(4096)}, "0"},
      {"hc_stat", {3}, "1"},
      {"hc_put", {3, bytes(4096)}, "0"},  // cap 16384 now
      {"hc_put", {4, bytes(4096)}, "0"},
      {"hc_stat", {3}, "3"},
      {"hc_stat", {4}, "1"},
  });
}
