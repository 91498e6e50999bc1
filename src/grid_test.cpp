// The circuit verbs forwarded to the grid engine, with a stand-in engine.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "test_kit.h"

namespace fs = std::filesystem;

// Ctrl+C reaches every process of the console's group. During a grid pulse the engine stops after
// its batch and the driver waits for it and ends with its status; during any other circuit verb
// the driver ends on it as usual.
static Ran interrupt(TestKit& kit, const char* verb) {
  int out[2];
  if (pipe(out) != 0) return {-1, "", ""};
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(kit.work.c_str()) != 0) _exit(126);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::string d = kit.driver();
    execl(d.c_str(), d.c_str(), verb, "c.kelm", (char*)nullptr);
    _exit(126);
  }
  close(out[1]);
  setpgid(pid, pid);
  std::string got;
  char buf[256];
  ssize_t n;
  while (got.find("ready\n") == std::string::npos && (n = read(out[0], buf, sizeof buf)) > 0)
    got.append(buf, size_t(n));
  kill(-pid, SIGINT);
  while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), got, ""};
}

TEST(GridVerbs, CtrlCDuringAGridPulseIsTheEnginesAlone) {
  TestKit kit;
  std::ofstream(kit.root + "/bin/vextral-grid")
      << "#!/bin/sh\ntrap 'echo stopped after its batch; exit 0' INT\necho ready\n"
         "while :; do sleep 0.05; done\n";
  fs::permissions(kit.root + "/bin/vextral-grid", fs::perms::owner_all);
  Ran r = interrupt(kit, "pulse");
  EXPECT_EQ(r.out, "ready\nstopped after its batch\n");
  EXPECT_EQ(r.status, 0);
  r = interrupt(kit, "wire");
  EXPECT_EQ(r.status, 128 + SIGINT);
}
