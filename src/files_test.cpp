/*
 * Checks the file helpers on real files in the private temporary folder. The tests cover dropping
 * answer lines when relaying logs, the naming and mode of temporary files, reads that are raw and
 * grow past one buffer, and put_file keeping the target when the part file cannot be written.
 */
#include "files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver.h"
#include "paths.h"

// Runs fn with standard error sent to a file and gives what it wrote there.
template <class F> static std::string stderr_of(F fn) {
  // Flushing before fd 2 is swapped keeps earlier buffered output out of the capture.
  fflush(stderr);
  FILE* cap = tmpfile();
  int saved = dup(2);
  dup2(fileno(cap), 2);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string s;
  rewind(cap);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, cap)) > 0) s.append(buf, n);
  fclose(cap);
  return s;
}

static std::string write_temp(const std::string& text) {
  char p[PATHMAX];
  temp_file(p);
  EXPECT_EQ(put_file(p, text.data(), text.size()), 1);
  return p;
}

TEST(Files, RelayMessagesDropsTheAnswerLine) {
  // The lines "0", "-1", "3.5", "1-2", "..." and "42" hold only number bytes and go, as do the
  // empty lines; "last" gains a line feed.
  std::string p = write_temp("0\n-1\n3.5\n1-2\n...\nx0\n0 word\n42\r\n\n\nlast");
  EXPECT_EQ(stderr_of([&] { relay_messages(p.c_str()); }), "x0\n0 word\nlast\n");
  // Only one of the two carriage returns is removed.
  p = write_temp("a\r\r\nb\r\n");
  EXPECT_EQ(stderr_of([&] { relay_messages(p.c_str()); }), "a\r\nb\n");
  EXPECT_EQ(stderr_of([&] { relay_messages("/nonexistent"); }), "");
  // The length 12 keeps the NUL; relay_file copies carriage returns and the NUL as they are.
  p = write_temp(std::string("raw\r\nbytes\0x", 12));
  EXPECT_EQ(stderr_of([&] { relay_file(p.c_str()); }), std::string("raw\r\nbytes\0x", 12));
}

TEST(Files, TemporaryFilesLiveInAPrivateFolder) {
  char a[PATHMAX], b[PATHMAX];
  temp_file(a);
  temp_file(b);
  EXPECT_STRNE(a, b);
  EXPECT_TRUE(is_file(a));
  char d[PATHMAX];
  dir_of(d, a);
  EXPECT_STREQ(d, temp_folder());
  struct stat st;
  ASSERT_EQ(stat(d, &st), 0);
  // mkdtemp makes the folder readable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(strstr(base_name(a), "vxs"), nullptr);
}

TEST(Files, SlurpIsRawAndGrows) {
  std::string big(200000, 'x');
  // 200000 bytes force the buffer to grow twice; the NUL and the carriage return show that nothing
  // is translated.
  big[7] = 0;
  big[100] = '\r';
  std::string p = write_temp(big);
  size_t n = 0;
  char* s = slurp(p.c_str(), &n);
  ASSERT_TRUE(s);
  EXPECT_EQ(n, big.size());
  EXPECT_EQ(std::string(s, n), big);
  EXPECT_EQ(s[n], 0);
  free(s);
  EXPECT_EQ(slurp("/nonexistent", &n), nullptr);
}

TEST(Files, PutFileLeavesTheTargetOnFailure) {
  std::string p = write_temp("old");
  // A folder in the way of the part file makes the write fail: the target keeps its bytes.
  ASSERT_EQ(mkdir((p + ".vxpart").c_str(), 0700), 0);
  EXPECT_EQ(put_file(p.c_str(), "new", 3), 0);
  rmdir((p + ".vxpart").c_str());
  size_t n;
  char* s = slurp(p.c_str(), &n);
  EXPECT_EQ(std::string(s, n), "old");
  free(s);
  EXPECT_EQ(put_file("/nonexistent/dir/file", "x", 1), 0);
  // A name this long leaves no room for the ".vxpart" suffix.
  EXPECT_EQ(put_file(std::string(PATHMAX - 5, 'x').c_str(), "x", 1), 0);
  EXPECT_EQ(put_file(p.c_str(), "new", 3), 1);
  EXPECT_FALSE(is_file((p + ".vxpart").c_str()));
}
