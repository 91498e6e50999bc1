// Tasks, mailboxes and modules seen from programs run in this process: above all the rules that
// keep a program's (user) task to itself, which the golden cases cannot reach until programs are
// loaded at run time.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "hc_out.h"
#include "hc_task.h"

namespace {

std::string g_out, g_err;

struct Outcome {
  std::string out, err;
  int status;
};

// Runs HazelCode given as lines; cells named user_* run as tasks of program 1.
Outcome run_prog(const std::string& text) {
  g_out.clear();
  g_err.clear();
  g_out_capture = [](const char* b, size_t n) { g_out.append(b, n); };
  g_err_capture = [](const char* b, size_t n) { g_err.append(b, n); };
  g_task_test_user = 1;
  std::string buf = text;
  int st = hc_run(buf.data(), buf.size(), "t.hc", "main");
  hc_run_free();
  g_task_test_user = 0;
  g_out_capture = nullptr;
  g_err_capture = nullptr;
  return {g_out, g_err, st};
}

// A main program that spawns the given cells (no arguments, no limit), runs them, then prints
// the given lines of its own and answers 0.
std::string main_spawning(std::initializer_list<const char*> cells, const std::string& after = "") {
  std::string s = "block|main|0\n";
  for (const char* c : cells)
    s += std::string("pulse_str|") + c + "|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n";
  s += "builtin|task_run_all|0\ndiscard|_|0\n" + after + "pulse|_|0\noutput|_|0\nend||0\n";
  return s;
}

// A cell that calls one builtin with text arguments and prints its answer.
std::string cell_call(const char* name, const char* builtin, std::initializer_list<const char*> args) {
  std::string s = std::string("block|") + name + "|0\n";
  for (const char* a : args) s += a[0] == '#' ? std::string("pulse|_|") + (a + 1) + "\n" : std::string("pulse_str|") + a + "|0\n";
  s += std::string("builtin|") + builtin + "|" + std::to_string(args.size()) + "\nsignal|_|0\nend||0\n";
  return s;
}

const char* kSys = "a program may not use this (it belongs to the system)";

}  // namespace

TEST(UserTask, StackUnderflowEndsOnlyThatTask) {
  std::string p = main_spawning({"user_under"}, "pulse|_|7\nsignal|_|0\n") +
                  "block|user_under|0\nhold|x|0\nend||0\n";
  Outcome r = run_prog(p);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "7\n0\n");
  EXPECT_EQ(r.err, "hc_exec: stack underflow\ntask 'user_under' stopped: it faulted\n");
  // A system task's underflow still ends the whole run.
  p = main_spawning({"sys_under"}, "pulse|_|7\nsignal|_|0\n") + "block|sys_under|0\nhold|x|0\nend||0\n";
  r = run_prog(p);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

TEST(UserTask, SystemBuiltinsRefusedToTheTaskOnly) {
  std::string p = main_spawning({"user_list", "user_plug_in", "user_offer", "user_mine"},
                                "builtin|mod_list|0\nbuiltin|len|1\nsignal|_|0\n") +
                  cell_call("user_list", "mod_list", {}) +
                  cell_call("user_plug_in", "plug_in", {"#1", "x"}) +
                  cell_call("user_offer", "plug_offer", {"ui", "text"}) +
                  cell_call("user_mine", "plug_mine", {});
  Outcome r = run_prog(p);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n[list len=0]\n1\n0\n");
  EXPECT_EQ(r.err, std::string("hc_exec: mod_list: ") + kSys + "\ntask 'user_list' stopped: it faulted\n" +
                       "hc_exec: plug_in: " + kSys + "\ntask 'user_plug_in' stopped: it faulted\n");
}

TEST(UserTask, PlugNamesAndCount) {
  // A user task's plug lies in its private names; upper case is refused; three per module.
  std::string p = main_spawning({"user_plugs"}, "builtin|plug_list|0\nbuiltin|len|1\nsignal|_|0\n") +
                  "block|user_plugs|0\n"
                  "pulse_str|ui|0\npulse_str|tag.window.v1|0\nbuiltin|plug_offer|2\nsignal|_|0\n"
                  "pulse_str|Ui|0\npulse_str|text|0\nbuiltin|plug_offer|2\nsignal|_|0\n"
                  "pulse_str|b|0\npulse_str|text|0\nbuiltin|plug_offer|2\nsignal|_|0\n"
                  "pulse_str|c|0\npulse_str|text|0\nbuiltin|plug_offer|2\nsignal|_|0\n"
                  "pulse_str|d|0\npulse_str|text|0\nbuiltin|plug_offer|2\nsignal|_|0\n"
                  "pulse_str|g.1.ui|0\npulse_str|open|0\ngrow_list|_|1\nbuiltin|msg_send|2\nsignal|_|0\n"
                  "end||0\n";
  Outcome r = run_prog(p);
  EXPECT_EQ(r.out, "1\n0\n1\n1\n0\n1\n3\n0\n");
  EXPECT_EQ(r.err, "");
}

TEST(UserTask, SendsAndClaimsOnlyWhereLet) {
  // Refused calls fault the task and leave no mailbox behind; an opened mailbox of mode 2 takes
  // text only; a fresh mailbox belongs to the program that uses it first; a program may neither
  // claim another task's private name nor take over what a system task left; it frees only its
  // own mailboxes.
  std::string p =
      "block|main|0\n"
      "pulse_str|system.box|0\npulse|_|0\nbuiltin|msg_send|2\ndiscard|_|0\n"
      "pulse_str|svc.log|0\npulse|_|2\nbuiltin|box_grant|2\ndiscard|_|0\n"
      "pulse_str|sys_keeper|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n"
      "pulse_str|user_a|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n"
      "pulse_str|user_b|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n"
      "pulse_str|user_c|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n"
      "pulse_str|user_d|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n"
      "pulse_str|user_e|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n"
      "builtin|task_run_all|0\ndiscard|_|0\n"
      "builtin|box_count|0\nhold|c|0\n"
      "sense|c|0\npulse|_|0\nbuiltin|index|2\nsignal|_|0\n"
      "sense|c|0\npulse|_|1\nbuiltin|index|2\nsignal|_|0\n"
      "pulse_str|mine.q|0\nbuiltin|box_free|1\nsignal|_|0\n"
      "pulse|_|0\noutput|_|0\nend||0\n"
      // A system service that waits once on its mailbox and ends, leaving it owned.
      "block|sys_keeper|0\npulse_str|svc.in|0\npulse|_|0\nbuiltin|msg_wait|2\ndiscard|_|0\nend||0\n" +
      cell_call("user_a", "msg_send", {"system.box", "#1"}) +
      "block|user_b|0\n"
      "pulse_str|svc.log|0\npulse_str|hello|0\nbuiltin|msg_send|2\nsignal|_|0\n"
      "pulse_str|mine.q|0\npulse|_|1\nbuiltin|msg_send|2\nsignal|_|0\n"
      "pulse_str|svc.log|0\npulse|_|5\nbuiltin|msg_send|2\nsignal|_|0\nend||0\n" +
      cell_call("user_c", "box_free", {"svc.log"}) + cell_call("user_d", "msg_recv", {"g.9.keys"}) +
      "block|user_e|0\n"
      "pulse_str|system.box|0\nbuiltin|box_free|1\nsignal|_|0\n"
      "pulse_str|svc.in|0\nbuiltin|msg_recv|1\nsignal|_|0\nend||0\n";
  Outcome r = run_prog(p);
  EXPECT_EQ(r.status, 0);
  // user_b: 1, 1, refused; user_c: 0; user_e: 0, refused; main: 4 mailboxes in use (system.box,
  // svc.in, svc.log, mine.q), none released (what refused calls made is gone), mine.q freed.
  EXPECT_EQ(r.out, "1\n1\n0\n0\n4\n0\n1\n0\n");
  EXPECT_EQ(r.err,
            "hc_exec: msg_send: a program may not send to mailbox 'system.box'\n"
            "task 'user_a' stopped: it faulted\n"
            "hc_exec: msg_send: mailbox 'svc.log' takes text only from programs\n"
            "task 'user_b' stopped: it faulted\n"
            "hc_exec: msg_recv: mailbox 'g.9.keys' is private to another task\n"
            "task 'user_d' stopped: it faulted\n"
            "hc_exec: msg_recv: a program may not read a mailbox that belongs to another task\n"
            "task 'user_e' stopped: it faulted\n");
}

TEST(UserTask, RepliesToTheRequesterThroughItsPlug) {
  // A program serving a plug may answer the task whose request it took, at that task's mailbox,
  // and no other task.
  std::string p = main_spawning({"user_srv", "sys_cli"}) +
                  "block|user_srv|0\n"
                  "pulse_str|svc|0\npulse_str|any|0\nbuiltin|plug_offer|2\nsignal|_|0\n"
                  "pulse_str|g.1.svc|0\nbuiltin|msg_recv|1\nhold|m|0\n"
                  "pulse_str|g.2.ans|0\nsense|m|0\npulse|_|2\nbuiltin|msg_reply|3\nsignal|_|0\n"
                  "pulse_str|g.2.ans|0\nsense|m|0\npulse|_|3\nbuiltin|msg_reply|3\nsignal|_|0\nend||0\n"
                  "block|sys_cli|0\n"
                  "pulse_str|g.1.svc|0\npulse|_|5\nbuiltin|msg_send|2\nsignal|_|0\n"
                  "pulse_str|g.2.ans|0\nbuiltin|msg_recv|1\nsignal|_|0\nend||0\n";
  Outcome r = run_prog(p);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n1\n1\n5\n0\n");
  EXPECT_EQ(r.err,
            "hc_exec: msg_send: a program may not send to mailbox 'g.2.ans'\n"
            "task 'user_srv' stopped: it faulted\n");
}

TEST(Tasks, MisuseEndsTheRunOrOnlyTheTask) {
  struct Case {
    const char* body;  // main program's operations before its answer
    int status;
    const char* err;
  } cases[] = {
      {"pulse_str|nowhere|0\npulse|_|0\nbuiltin|task_spawn|2\n", 2,
       "hc_exec: spawn of unknown cell 'nowhere'\n"},
      {"builtin|task_close|0\n", 1, "close only works inside a task\n"},
      {"pulse|_|1\nbuiltin|sleep_ticks|1\n", 1, "sleep_ticks only works inside a task\n"},
      {"builtin|wait_key|0\n", 1, "wait_key only works inside a task\n"},
      {"pulse|_|2\nbuiltin|patience|1\n", 1, "patience only works inside a task\n"},
      {"pulse|_|5\nbuiltin|msg_recv|1\n", 1, "msg_recv only works inside a task\n"},
      {"pulse_str|box|0\npulse|_|3\nbuiltin|msg_wait|2\n", 1, "msg_wait only works inside a task\n"},
      // The main program's yield and the builtins open to it change nothing.
      {"builtin|task_yield|0\nsignal|_|0\nbuiltin|task_me|0\nsignal|_|0\n", 0, ""},
      // Inside a task only the task ends: a mailbox that is not text, a kill it may not make.
      {"pulse_str|sys_bad_box|0\npulse|_|0\nbuiltin|task_spawn|2\nbuiltin|task_run_all|0\n", 0,
       "msg_wait: no such mailbox (at most 4096)\ntask 'sys_bad_box' stopped: it faulted\n"},
      {"pulse_str|sys_bad_box|0\npulse|_|0\nbuiltin|task_spawn|2\n"
       "pulse_str|user_killer|0\npulse|_|0\nbuiltin|task_spawn|2\nbuiltin|task_run_all|0\n", 0,
       "msg_wait: no such mailbox (at most 4096)\ntask 'sys_bad_box' stopped: it faulted\n"
       "hc_exec: a program may stop only the tasks it started\ntask 'user_killer' stopped: it faulted\n"},
  };
  for (const Case& c : cases) {
    std::string p = std::string("block|main|0\n") + c.body + "pulse|_|0\noutput|_|0\nend||0\n" +
                    "block|sys_bad_box|0\npulse|_|1\npulse|_|1\nbuiltin|msg_wait|2\nend||0\n" +
                    cell_call("user_killer", "task_kill", {"#1"});
    Outcome r = run_prog(p);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.err, c.err) << c.body;
  }
}

TEST(UserTask, SendsToAPlugOnlyWhenPluggedIn) {
  // A fresh plug of the system is not a program's to take by sending to it first.
  std::string p = "block|main|0\n"
                  "pulse_str|sys.svc|0\npulse_str|any|0\nbuiltin|plug_offer|2\ndiscard|_|0\n"
                  "pulse_str|user_a|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n"
                  "builtin|task_run_all|0\ndiscard|_|0\npulse|_|0\noutput|_|0\nend||0\n" +
                  cell_call("user_a", "msg_send", {"sys.svc", "#1"});
  Outcome r = run_prog(p);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "hc_exec: msg_send: a program may not send to mailbox 'sys.svc'\n"
            "task 'user_a' stopped: it faulted\n");
}

// A list push that cannot grow the list: inside a task only the task ends, silently, as one that
// ran out of memory (state 5); in the main program the run stops with the message and status 2.
// Memory runs out under an address-space limit in a child process; the sanitizer's allocator
// reports instead of answering null, so the test is skipped there.
TEST(Tasks, PushOutOfMemoryEndsOnlyTheTask) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator does not answer null";
#else
  const std::string grow =
      "block|grow|0\ngrow_list|_|0\nhold|xs|0\njunction|_|1\nsense|xs|0\npulse|_|1\n"
      "builtin|push|2\nhold|xs|0\nroute|_|1\nend||0\n";
  struct Case {
    std::string main;
    int status;
    const char* out;
    const char* err;
  } cases[] = {
      {"block|main|0\npulse_str|grow|0\npulse|_|0\nbuiltin|task_spawn|2\nhold|t|0\n"
       "builtin|task_run_all|0\ndiscard|_|0\nsense|t|0\nbuiltin|task_state|1\nsignal|_|0\n"
       "pulse|_|0\noutput|_|0\nend||0\n",
       0, "5\n0\n", ""},
      {"block|main|0\npulse|_|0\ndispatch|grow|0\noutput|_|0\nend||0\n", 2, "",
       "hc_exec: push: out of memory\n"},
  };
  for (const Case& c : cases) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit lim{size_t(1) << 28, size_t(1) << 28};
      setrlimit(RLIMIT_AS, &lim);
      Outcome r = run_prog(c.main + grow);
      bool ok = r.status == c.status && r.out == c.out && r.err == c.err;
      if (!ok) fprintf(stderr, "status %d, out '%s', err '%s'\n", r.status, r.out.c_str(), r.err.c_str());
      _exit(ok ? 0 : 1);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << c.main;
  }
#endif
}
