// The source watcher on the stand-in floor: only changes count towards --beats, and ending the
// driver while it waits leaves no temporary file.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "test_kit.h"

TEST(Watcher, AnUnchangedFileKeepsItWaiting) {
  TestKit kit;
  kit.write("p.vextral", "block|main|0\nsay|hi|0\n");
  int out = -1;
  pid_t driver = kit.spawn({"pulse", "--beats", "2", "p.vextral"}, &out);
  ASSERT_GT(driver, 0);
  const std::string first = "pulse: watching p.vextral (Ctrl+C stops)\npulse: beat\nhi\n0\n";
  std::string got;
  char buf[256];
  ssize_t n;
  while (got.size() < first.size() && (n = read(out, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  EXPECT_EQ(got, first);
  usleep(700000);  // three more looks at the same file
  int st = 0;
  EXPECT_EQ(waitpid(driver, &st, WNOHANG), 0);
  EXPECT_FALSE(kit.tmp_empty());  // the watcher's build file
  kill(driver, SIGTERM);
  waitpid(driver, &st, 0);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  while ((n = read(out, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(out);
  EXPECT_EQ(got, first);
  EXPECT_TRUE(kit.tmp_empty());
}

TEST(Watcher, OneBeatEndsWithTheProgramsStatus) {
  TestKit kit;
  kit.write("p.vextral", "block|main|0\nblock|go|0\nsay|went|0\nexit|_|4\n");
  Ran r = kit.run({"pulse", "--beats", "1", "p.vextral", "go"});
  EXPECT_EQ(r.out,
            "pulse: watching p.vextral (Ctrl+C stops)\npulse: beat\nwent\n"
            "pulse: the program ended with status 4\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(kit.tmp_empty());
  r = kit.run({"pulse", "--beats", "-1", "p.vextral"});
  EXPECT_EQ(r.status, 0);
  r = kit.run({"pulse", "p.vextral", "main", "extra"});
  EXPECT_EQ(r.status, 2);
}
