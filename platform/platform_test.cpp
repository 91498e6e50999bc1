/*
 * Tests the platform layer: the exit-status table, a binary whole-file read, missing files and
 * folders, and a deep function run on a big stack.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

TEST(PlatExitStatus, KeepsLowByteAndNeverReadsFailureAsSuccess) {
  // 300 keeps its low byte 44; 256 and -256 have a zero low byte and become 1.
  struct { long long in; int out; } cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {255, 255}, {256, 1}, {257, 1}, {512, 1}, {-1, 255},
      {-256, 1}, {2147483647, 255}, {-2147483648LL, 1}, {300, 44},
  };
  for (auto c : cases) EXPECT_EQ(plat_exit_status(c.in), c.out) << c.in;
}

TEST(PlatReadFile, ReadsWholeFileWithNulAfter) {
  std::string path = testing::TempDir() + "plat_read.bin";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  // An embedded NUL and a CR LF pair show the bytes come back raw, not cut at the NUL or
  // translated.
  const char bytes[] = {'a', 0, 'b', '\r', '\n'};
  fwrite(bytes, 1, sizeof bytes, f);
  fclose(f);
  size_t n = 0;
  char* p = plat_read_file(path.c_str(), &n);
  ASSERT_TRUE(p);
  EXPECT_EQ(n, sizeof bytes);
  EXPECT_EQ(std::string(p, n), std::string(bytes, sizeof bytes));
  EXPECT_EQ(p[n], 0);
  free(p);
  remove(path.c_str());
}

TEST(PlatReadFile, MissingFileAndFolderFail) {
  size_t n = 0;
  EXPECT_EQ(plat_read_file("/nonexistent/nope", &n), nullptr);
  EXPECT_EQ(plat_read_file("/", &n), nullptr);
}

static int deep(void* arg) {
  // Uses about 8 MiB of stack: fine on the big stack, more than a default thread has.
  volatile char pad[8 << 20];
  pad[0] = 1;
  pad[sizeof pad - 1] = *(int*)arg;
  return pad[0] + pad[sizeof pad - 1];
}

TEST(PlatRunBigStack, RunsOnALargeStackAndAnswers) {
  // deep writes 41 to its last byte and 1 to its first, so it answers 42.
  int x = 41;
  EXPECT_EQ(plat_run_big_stack(deep, &x, 16u << 20), 42);
}
