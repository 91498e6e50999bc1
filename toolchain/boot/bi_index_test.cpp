// The full-text index: the word rule, scores, replacing, dropping, moving, compacting and the
// answer's limits, as tables of calls in order (the index is process-wide).
#include <cstring>

#include "bi_test_util.h"
#include "hc_index.h"

static std::string words_of(const std::string& s) {
  std::string out;
  char w[33];
  size_t pos = 0, n;
  while ((n = ix_next(s.data(), s.size(), &pos, w))) {
    out += w;
    out += ' ';
  }
  return out;
}

TEST(BiIndex, WordRule) {
  EXPECT_EQ(words_of("Hello, hello world"), "hello hello world ");
  EXPECT_EQ(words_of("a b2 C-3po x"), "b2 3po ");
  EXPECT_EQ(words_of(std::string(33, 'q') + " " + std::string(32, 'Q')), std::string(32, 'q') + " ");
  EXPECT_EQ(words_of("Über straße_x"), "\xc3\x9c" "ber stra\xc3\x9f" "e ");
  EXPECT_EQ(words_of("\xc3\xa9"), "\xc3\xa9 ");  // two bytes of one UTF-8 letter make a word
}

TEST(BiIndex, Scores) {
  run_table({
      {"ix_clear", {}, "0"},
      {"ix_put", {"/docs/readme.txt", "Hello hello world"}, "3"},
      {"ix_find", {"hello", 10}, "\"4 /docs/readme.txt\\x0a\""},
      {"ix_find", {"readme", 10}, "\"10 /docs/readme.txt\\x0a\""},
      {"ix_find", {"rea", 10}, "\"5 /docs/readme.txt\\x0a\""},
      {"ix_find", {"hello rea", 10}, "\"9 /docs/readme.txt\\x0a\""},
      {"ix_find", {"hel rea", 10}, "\"\""},  // only the last term may be the start of a word
      {"ix_find", {"a " + std::string(33, 'z'), 10}, "\"\""},
      {"ix_find", {5, 10}, "\"\""},
      {"ix_put", {"/x", std::string(100, 'a').replace(0, 6, 6, '\0')}, "-1"},
      {"ix_put", {"/x", std::string(100, 'a').replace(0, 5, 5, '\0')}, "0"},
      {"ix_put", {"/x", ""}, "0"},
      {"ix_put", {"/x", 4}, "-1"},
      {"ix_stat", {0}, "2"},  // a put of a number changes nothing
      {"ix_stat", {1}, "5"},  // docs readme txt hello world
      {"ix_stat", {3}, "5"},
      {"ix_stat", {4}, "1"},
      {"ix_stat", {9}, "0"},
  });
}

TEST(BiIndex, ReplaceMoveDrop) {
  run_table({
      {"ix_clear", {}, "0"},
      {"ix_put", {"/a/1", "apple pie"}, "2"},
      {"ix_put", {"/a/2", "apple tart"}, "2"},
      {"ix_put", {"/a/3", "apple cake"}, "2"},
      {"ix_find", {"apple", 0}, "\"2 /a/1\\x0a\""},  // n 0 answers at most one line
      {"ix_find", {"apple", 5}, "\"2 /a/1\\x0a2 /a/2\\x0a2 /a/3\\x0a\""},
      {"ix_put", {"/a/1", "pear"}, "1"},  // replaces its words
      {"ix_find", {"apple", 5}, "\"2 /a/2\\x0a2 /a/3\\x0a\""},
      {"ix_stat", {4}, "1"},
      {"ix_move", {"/a", "/old"}, "3"},
      {"ix_put", {"/ax/b", "apple"}, "1"},
      {"ix_move", {"/a", "/b"}, "0"},  // /ax/b is not under /a
      {"ix_find", {"apple", 5}, "\"2 /old/2\\x0a2 /old/3\\x0a2 /ax/b\\x0a\""},
      {"ix_find", {"ax", 5}, "\"10 /ax/b\\x0a\""},
      {"ix_move", {"/old/3", "/old/2"}, "1"},
      {"ix_drop", {"/old/2"}, "1"},  // the earlier of the two goes first
      {"ix_find", {"tart", 5}, "\"\""},
      {"ix_find", {"cake", 5}, "\"2 /old/2\\x0a\""},
      {"ix_drop", {"/old/2"}, "1"},
      {"ix_drop", {"/old/2"}, "0"},
      {"ix_move", {1, "/b"}, "0"},
      {"ix_clear", {}, "0"},
      {"ix_stat", {0}, "0"}, {"ix_stat", {1}, "0"}, {"ix_stat", {2}, "0"},
      {"ix_stat", {3}, "0"}, {"ix_stat", {4}, "0"},
  });
}

TEST(BiIndex, CompactionAndAnswerLimits) {
  ix_clear();
  for (int i = 0; i < 70; i++) {
    std::string p = "/d/f" + std::to_string(i) + "/" + std::string(150, 'p');
    EXPECT_EQ(ix_put(p.data(), p.size(), "common word", 11), 2);
  }
  std::string all = ix_search("common", 6, 100);
  // 60 documents would pass 8192 bytes: the lines stop just below it
  EXPECT_LT(std::count(all.begin(), all.end(), '\n'), 60);
  EXPECT_LT(all.size(), 8192u);
  EXPECT_GT(all.size(), 8192u - 160);
  for (int i = 0; i < 64; i++) {
    std::string p = "/d/f" + std::to_string(i) + "/" + std::string(150, 'p');
    EXPECT_EQ(ix_drop(p.data(), p.size()), 1);
  }
  EXPECT_EQ(ix_stat(4), 64u);
  uint64_t posts = ix_stat(3);
  EXPECT_EQ(ix_put("/e", 2, "common", 6), 1);  // 64 dead, 6 live: compacted first
  EXPECT_EQ(ix_stat(4), 0u);
  EXPECT_EQ(ix_stat(0), 7u);
  EXPECT_LT(ix_stat(3), posts);
  EXPECT_EQ(ix_search("common", 6, 2).substr(0, 4), "2 /d");
  ix_clear();
}

TEST(BiIndex, CountedBytes) {
  ix_clear();
  ix_put("/ab", 3, "cd cd", 5);
  // docs 256*16, words 512*24, hash 1024*4, postings 2*8 for each of two words, "/ab", "ab", "cd"
  EXPECT_EQ(ix_stat(2), 256u * 16 + 512 * 24 + 1024 * 4 + 2 * 16 + 4 + 3 + 3);
  ix_clear();
}

TEST(BiIndex, RefusedToUserTasks) {
  for (const char* name : {"ix_put", "ix_find", "ix_move"}) {
    BiCall c = call_bi(name, {"hello", 5}, true);
    EXPECT_EQ(c.rc, HC_STOP) << name;
    EXPECT_EQ(c.err, "hc_exec: the index belongs to the system\n") << name;
    EXPECT_EQ(c.sp_left, 0u) << name;  // the arguments were released
  }
  BiCall c = call_bi("ix_clear", {}, true);
  EXPECT_EQ(c.err, "hc_exec: the index belongs to the system\n");
}
