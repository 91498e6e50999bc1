/*
 * Starts real children through the floor program, which runs small test programs of pipe-separated
 * lines written to temporary files. The captured standard output then shows what each child saw.
 * The tests check that arguments pass byte for byte without a shell, and that statuses and signal
 * deaths come back as codes. They also check that failed starts give 127 with a message, that
 * handed variables reach one child only, and that no descriptor beyond the standard three is
 * inherited.
 */
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "driver.h"
#include "files.h"

// An unreadable capture reads as empty text.
static std::string text_of(const char* p) {
  size_t n = 0;
  char* s = slurp(p, &n);
  std::string r = s ? std::string(s, n) : "";
  free(s);
  return r;
}

// Puts the body under a "block|main|0" header in a new temporary file, whose cell run_program
// names as "main".
static std::string program(const std::string& body) {
  char p[PATHMAX];
  temp_file(p);
  std::string text = "block|main|0\n" + body;
  put_file(p, text.data(), text.size());
  return p;
}

class Process : public testing::Test {
 protected:
  // g_floor is argv[0] for run_program, set afresh before each test.
  void SetUp() override { strcpy(g_floor, VX_TEST_FLOOR); }
  char cap[PATHMAX];
  int run_body(const std::string& body, const char* const* rest = nullptr, int n = 0) {
    temp_file(cap);
    return run_program(program(body).c_str(), "main", rest, n, cap);
  }
};

TEST_F(Process, ArgumentsArriveUnchanged) {
  // A shell would change quotes, backslashes, the empty word, the glob and the dollar sign; argv
  // goes straight to execve, so each prints as given.
  const char* rest[] = {"a\\\"b", "dir\\", "", "two words", "--", "\xC3\xA9t\xC3\xA9", "*", "$HOME"};
  EXPECT_EQ(run_body("args|_|0\n", rest, 8), 0);
  EXPECT_EQ(text_of(cap),
            "arg[a\\\"b]\narg[dir\\]\narg[]\narg[two words]\narg[--]\narg[\xC3\xA9t\xC3\xA9]\n"
            "arg[*]\narg[$HOME]\n0\n");
}

TEST_F(Process, StatusesPassThrough) {
  EXPECT_EQ(run_body("exit|_|3\n"), 3);
  EXPECT_EQ(run_body("say|x|0\n"), 0);
  const char* argv[] = {"/bin/sh", "-c", "kill -9 $$", nullptr};
  // The shell kills itself with signal 9, so finish gives 128 + 9.
  EXPECT_EQ(run(argv, nullptr), 128 + 9);
}

TEST_F(Process, AProgramThatCannotStartGives127) {
  const char* argv[] = {"/nonexistent/hch", "x", nullptr};
  testing::internal::CaptureStderr();
  // execve fails in the vfork child, which saves errno 2 for spawn; start returns 0 and finish
  // turns that into 127.
  EXPECT_EQ(run(argv, nullptr), 127);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vextral: cannot start /nonexistent/hch (error 2)\n");
  testing::internal::CaptureStderr();
  // A capture file that cannot be created stops start before any child is forked.
  EXPECT_EQ(run(argv, "/nonexistent/dir/log"), 127);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vextral: cannot write /nonexistent/dir/log\n");
}

TEST_F(Process, HandedVariablesReachOnlyThatChild) {
  std::string p = program("env|HC_TARGET|0\nenv|HC_OUTPUT|0\nenv|KEEP|0\n");
  setenv("HC_OUTPUT", "inherited", 1);
  setenv("KEEP", "yes", 1);
  // The null value removes HC_OUTPUT from this child only; the driver's environment stays as it
  // was, so the later plain run sees HC_OUTPUT and no HC_TARGET.
  const Hand hand[] = {{"HC_TARGET", "/src/a b.vextral"}, {"HC_OUTPUT", nullptr}};
  const char* argv[] = {g_floor, p.c_str(), "main", nullptr};
  temp_file(cap);
  EXPECT_EQ(finish(start(argv, cap, nullptr, hand, 2)), 0);
  EXPECT_EQ(text_of(cap), "HC_TARGET=/src/a b.vextral\nHC_OUTPUT unset\nKEEP=yes\n0\n");
  EXPECT_EQ(getenv("HC_TARGET"), nullptr);
  EXPECT_EQ(run(argv, cap), 0);
  EXPECT_EQ(text_of(cap), "HC_TARGET unset\nHC_OUTPUT=inherited\nKEEP=yes\n0\n");
  unsetenv("HC_OUTPUT");
  unsetenv("KEEP");
}

TEST_F(Process, OnlyTheStandardHandlesAreInherited) {
  // In the child, close_the_rest closes every descriptor from 3 up, so this open one must not
  // show.
  int leak = open("/dev/null", O_RDONLY);  // not close-on-exec, as a caller might hand one down
  ASSERT_GE(leak, 3);
  EXPECT_EQ(run_body("fds|_|0\n"), 0);
  EXPECT_EQ(text_of(cap), "0\n");
  close(leak);
}
