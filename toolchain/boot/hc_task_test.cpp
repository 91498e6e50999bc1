// Tasks, mailboxes and modules seen from programs run in this process: above all the rules that
// keep a program's (user) task to itself, which the golden cases cannot reach until programs are
// loaded at run time.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>
#include <string>

#include "bi_test_util.h"
#include "hc_hw.h"
#include "hc_names.h"
#include "hc_out.h"
#include "hc_task.h"

namespace {

std::string g_out, g_err;

struct Outcome {
  std::string out, err;
  int status;
};

// Runs HazelCode given as lines; cells named user_* run as tasks of program 1.
Outcome run_prog(const std::string& text, const char* entry = "main") {
  g_out.clear();
  g_err.clear();
  g_out_capture = [](const char* b, size_t n) { g_out.append(b, n); };
  g_err_capture = [](const char* b, size_t n) { g_err.append(b, n); };
  g_task_test_user = 1;
  std::string buf = text;
  int st = hc_run(buf.data(), buf.size(), "t.hc", entry);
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

// ---- the module rules as first written: walks up the parents by number over the whole table ----

const Mod* ref_find(int32_t id) {
  if (id <= 0) return nullptr;
  for (const Mod& m : g_mods)
    if (m.name && m.id == id) return &m;
  return nullptr;
}

bool ref_within(int32_t m, int32_t root) {
  if (m <= 0) return false;
  for (int step = 0; step < 1026; step++) {
    if (m == root) return true;
    const Mod* md = ref_find(m);
    if (!md) return false;
    m = md->parent;
  }
  return false;
}

void ref_remove(int32_t id) {
  bool inside[MOD_MAX];
  for (int i = 0; i < MOD_MAX; i++) inside[i] = g_mods[i].name && ref_within(g_mods[i].id, id);
  auto in = [&](int32_t m) {
    for (int i = 0; i < MOD_MAX; i++)
      if (inside[i] && g_mods[i].id == m) return true;
    return false;
  };
  for (int i = 0; i < g_nmbox; i++) {
    Mbox& b = g_mbox[i];
    if (!b.name || !b.owner) continue;
    Task* t = task_by_no((double)b.owner);
    if (t && !t->live && in(t->mod)) mbox_release(i);
  }
  for (Plug& p : g_plugs) {
    if (!p.name) continue;
    if (in(p.provider)) {
      int i = mbox_lookup(p.name);
      if (i >= 0) mbox_release(i);
      plug_clear(p);
      continue;
    }
    int n = 0;
    for (int j = 0; j < p.nplugged; j++)
      if (!in(p.plugged[j])) p.plugged[n++] = p.plugged[j];
    p.nplugged = n;
  }
  for (int i = 0; i < MOD_MAX; i++)
    if (inside[i]) { free(g_mods[i].name); g_mods[i] = Mod{}; }
}

// Every module in slot order that no live task is inside goes, with everything inside it.
void ref_prune() {
  for (Mod& m : g_mods) {
    if (!m.name) continue;
    bool live = false;
    for (uint64_t i = 0; i < g_ntasks && !live; i++) live = g_tasks[i].live && ref_within(g_tasks[i].mod, m.id);
    if (!live) ref_remove(m.id);
  }
}

// The module, plug and mailbox tables as text, slot by slot.
std::string module_books() {
  std::string s;
  for (int i = 0; i < MOD_MAX; i++)
    if (g_mods[i].name)
      s += cat("m", std::to_string(i), "=", std::to_string(g_mods[i].id), ",", g_mods[i].name, ",",
               std::to_string(g_mods[i].parent), " ");
  for (int i = 0; i < PLUG_MAX; i++) {
    const Plug& p = g_plugs[i];
    if (!p.name) continue;
    s += cat("p", std::to_string(i), "=", p.name, ",", std::to_string(p.provider), ",");
    for (int j = 0; j < p.nplugged; j++) s += cat(std::to_string(p.plugged[j]), ".");
    s += " ";
  }
  for (int i = 0; i < g_nmbox; i++)
    s += cat("b", std::to_string(i), "=", g_mbox[i].name ? g_mbox[i].name : "-", ",",
             std::to_string(g_mbox[i].gen), " ");
  return s;
}

// Random books from a seed: module trees made in two rounds (the second reusing the slots that a
// prune freed, so slot order is not age order, and now and then inside a module that is gone),
// tasks live and ended in modules present and gone, mailboxes owned by them, and plugs offered
// by modules and connected to modules. The same seed gives the same books.
void random_books(unsigned seed) {
  hc_task_reset();
  std::mt19937 rng(seed);
  auto roll = [&](size_t n) { return n ? (size_t)(rng() % n) : 0; };
  std::vector<int32_t> ids;
  const size_t ntasks = roll(40);
  g_tasks = (Task*)calloc(ntasks + 1, sizeof(Task));
  g_ntasks = ntasks;
  auto make_modules = [&](size_t n) {
    for (size_t i = 0; i < n; i++) {
      int32_t parent = ids.empty() || roll(5) == 0 ? 0 : ids[roll(ids.size())];
      int32_t id = mod_make(roll(2) ? "a" : "b", parent);
      if (id) ids.push_back(id);
    }
  };
  auto place_tasks = [&] {
    for (size_t i = 0; i < ntasks; i++) {
      Task& t = g_tasks[i];
      t.mod = ids.empty() || roll(6) == 0 ? 0 : ids[roll(ids.size())];
      t.live = roll(4) == 0;
      t.end_why = t.live ? END_LIVE : END_CLOSED;
    }
  };
  make_modules(roll(30));
  place_tasks();
  mod_prune();
  make_modules(roll(30));
  place_tasks();
  auto present = [&] {
    std::vector<int32_t> p;
    for (const Mod& m : g_mods)
      if (m.name) p.push_back(m.id);
    return p;
  };
  std::vector<int32_t> here = present();
  for (size_t i = 0, n = roll(20); i < n; i++) {
    int b = mbox_find(cat("box", std::to_string(i)).c_str());
    if (b >= 0) mbox_claim(b, roll(ntasks + 1));
  }
  for (size_t i = 0, n = roll(12); i < n; i++) {
    Plug& p = g_plugs[roll(PLUG_MAX / 16)];
    if (p.name) continue;
    plug_name(p, strdup(cat("plug", std::to_string(i)).c_str()));
    p.kind = strdup("any");
    mbox_find(p.name);
    p.provider = here.empty() || roll(4) == 0 ? 0 : here[roll(here.size())];
    for (size_t j = 0, c = here.empty() ? 0 : roll(PLUG_LINKS + 1); j < c; j++) {
      int32_t m = here[roll(here.size())];
      bool dup = false;
      for (int q = 0; q < p.nplugged; q++) dup |= p.plugged[q] == m;
      if (!dup) p.plugged[p.nplugged++] = m;
    }
  }
}

// The running sums of steps that each module keeps, against the sums the rule gives: every task
// (live or ended) whose module is inside, added in the task table's order. Checked at the end of
// every turn, where the limits are read.
uint64_t g_sums_checked, g_sums_wrong;
void check_module_steps(const Task*) {
  std::map<int32_t, double> sum;
  for (uint64_t i = 0; i < g_ntasks; i++)
    for (const Mod* m = ref_find(g_tasks[i].mod); m; m = ref_find(m->parent)) sum[m->id] += g_tasks[i].used_total;
  for (const Mod& m : g_mods) {
    if (!m.name) continue;
    g_sums_checked++;
    g_sums_wrong += sum[m.id] != m.steps;
  }
}

}  // namespace

// The prune marks what live tasks are inside in one pass; it must free exactly what the rule
// frees, module by module in slot order, with their mailboxes and plugs.
TEST(Modules, PruneFreesWhatTheRuleFrees) {
  int removed = 0, kept = 0;
  for (unsigned seed = 1; seed <= 400; seed++) {
    random_books(seed);
    int before = 0;
    for (const Mod& m : g_mods) before += m.name != nullptr;
    ref_prune();
    std::string want = module_books();
    int after = 0;
    for (const Mod& m : g_mods) after += m.name != nullptr;
    removed += after < before;
    kept += after > 0;
    random_books(seed);
    mod_prune();
    EXPECT_EQ(module_books(), want) << "seed " << seed;
    hc_task_reset();
  }
  EXPECT_GT(removed, 100);
  EXPECT_GT(kept, 100);
}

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

// A task that waits for its messages is charged the steps it really used, and a wait is no strike:
// a message-driven service with a patience of 2 and a module step limit of 100 takes three
// messages, each after it blocked, and ends by itself.
TEST(Tasks, BlockingOnAMailboxIsChargedItsRealSteps) {
  // svc: patience 2, its own module limited to 100 steps, then three receives in a loop.
  auto svc = [](const char* recv) {
    return std::string(
               "block|svc|0\npulse|_|2\nbuiltin|patience|1\ndiscard|_|0\n"
               "pulse_str|svc|0\nbuiltin|mod_self|1\npulse|_|0\npulse|_|100\nbuiltin|mod_limit|3\n"
               "discard|_|0\npulse|_|3\nhold|n|0\njunction|_|1\nsense|n|0\npulse|_|0\n"
               "threshold_gt|_|0\ngate|_|2\n") +
           recv + "signal|_|0\nsense|n|0\npulse|_|1\nsubtract|_|0\nhold|n|0\nroute|_|1\n"
                  "junction|_|2\npulse|_|0\noutput|_|0\nend||0\n";
  };
  // feed: three sends to q, a yield after each, so the service blocks before every message.
  const std::string feed =
      "block|feed|0\npulse|_|1\nhold|i|0\njunction|_|1\nsense|i|0\npulse|_|3\nthreshold_le|_|0\n"
      "gate|_|2\npulse_str|q|0\nsense|i|0\nbuiltin|msg_send|2\ndiscard|_|0\nbuiltin|task_yield|0\n"
      "discard|_|0\nsense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|1\njunction|_|2\n"
      "pulse|_|0\noutput|_|0\nend||0\n";
  const std::string after =
      "pulse|_|1\nbuiltin|task_state|1\nsignal|_|0\npulse|_|1\nbuiltin|task_steps|1\nsignal|_|0\n";
  for (const char* recv : {"pulse_str|q|0\nbuiltin|msg_recv|1\n",
                           "pulse_str|q|0\npulse|_|50\nbuiltin|msg_wait|2\n"}) {
    Outcome r = run_prog(main_spawning({"svc", "feed"}, after) + svc(recv) + feed);
    EXPECT_EQ(r.status, 0) << recv;
    EXPECT_EQ(r.err, "") << recv;
    // Each message is printed, the task closed itself (2) after 3 counted steps: one backward
    // jump per message.
    EXPECT_EQ(r.out, "1\n2\n3\n2\n3\n0\n") << recv;
  }
}

// The system picture of a message-driven service, taken while it waits, records the steps it
// really used and no strikes.
TEST(Tasks, APictureOfAWaitingServiceRecordsItsRealStepsAndNoStrikes) {
  // boot (task 1, init) starts svc (task 2), feeds it three messages a turn apart, lets it wait
  // again, prints its steps and the picture, and stops it.
  std::string feed;
  for (const char* m : {"1", "2", "3"})
    feed += std::string("pulse_str|q|0\npulse|_|") + m +
            "\nbuiltin|msg_send|2\ndiscard|_|0\nbuiltin|task_yield|0\ndiscard|_|0\n";
  const std::string p =
      main_spawning({"boot"}) +
      "block|svc|0\npulse|_|5\nbuiltin|patience|1\ndiscard|_|0\njunction|_|1\npulse_str|q|0\n"
      "builtin|msg_recv|1\ndiscard|_|0\nroute|_|1\nend||0\n"
      "block|boot|0\npulse_str|svc|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n"
      "builtin|task_yield|0\ndiscard|_|0\n" + feed +
      "pulse|_|2\nbuiltin|task_steps|1\nsignal|_|0\n"
      "pulse|_|1\npulse_str||0\nbuiltin|img_take|2\nsignal|_|0\n"
      "pulse|_|2\nbuiltin|task_kill|1\ndiscard|_|0\npulse|_|0\noutput|_|0\nend||0\n";
  Outcome r = run_prog(p);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // One backward jump a message: 3 steps.
  ASSERT_EQ(r.out.substr(0, 2), "3\n") << r.out;
  // svc's live record: program 0, its name, skip_count, has_limit, limit_left, used_total,
  // strikes, max_strikes, memory limit, wait kind 3 (a mailbox).
  EXPECT_NE(r.out.find("T0;S3:svc0;0;i0;i3;0;5;0;3;S1:q"), std::string::npos) << r.out;
}

// A task that spawns the 9th, 17th, ... task makes the table move: the child still gets the
// spawner's module. (Freed memory is filled with a pattern here, so a read of the old table
// shows; under the address sanitizer the read itself is reported.)
TEST(Tasks, SpawningFromATaskWhileTheTableGrows) {
  mallopt(M_PERTURB, 0xa5);
  // boss moves into a module of its own, spawns 20 kids and prints the module of each of them
  // that differs from its own, then the count of kids.
  const std::string p =
      main_spawning({"boss"}) +
      "block|kid|0\npulse|_|0\noutput|_|0\nend||0\n"
      "block|boss|0\npulse_str|m|0\nbuiltin|mod_self|1\nhold|m|0\npulse|_|0\nhold|i|0\n"
      "junction|_|1\nsense|i|0\npulse|_|20\nthreshold_lt|_|0\ngate|_|2\n"
      "pulse_str|kid|0\npulse|_|0\nbuiltin|task_spawn|2\nhold|t|0\n"
      "sense|t|0\nbuiltin|mod_of|1\nsense|m|0\nthreshold_ne|_|0\ngate|_|3\n"
      "sense|t|0\nbuiltin|mod_of|1\nsignal|_|0\njunction|_|3\n"
      "sense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|1\njunction|_|2\n"
      "sense|i|0\nsignal|_|0\npulse|_|0\noutput|_|0\nend||0\n";
  Outcome r = run_prog(p);
  mallopt(M_PERTURB, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "20\n0\n");
}

// A lone task that sleeps for ever: the clock moves to its wake-up, infinity, and it goes on.
TEST(Tasks, SleepingForEverInTheOnlyTaskMovesTheClockThere) {
  const std::string p = main_spawning({"nap"}, "builtin|now_ticks|0\nsignal|_|0\n") +
                        "block|nap|0\npulse|_|inf\nbuiltin|sleep_ticks|1\n"
                        "discard|_|0\nbuiltin|now_ticks|0\nsignal|_|0\npulse|_|0\noutput|_|0\nend||0\n";
  Outcome r = run_prog(p);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "inf\ninf\n0\n");
}

// Turns go round the table in order past tasks that ended: t2 ends while t1 and t3 sleep until
// the same tick, and the turn goes to t3, the next after t2, not to t1; t5, spawned by t3, comes
// right after it; a second task_run_all starts from the table's first live task again.
TEST(Tasks, TurnsGoRoundInTableOrderPastEndedTasks) {
  auto say = [](const char* x) { return cat("pulse_str|", x, "|0\nsignal|_|0\n"); };
  auto spawn = [](const char* c) { return cat("pulse_str|", c, "|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n"); };
  auto sleep = [](const char* n) { return cat("pulse|_|", n, "\nbuiltin|sleep_ticks|1\ndiscard|_|0\n"); };
  const std::string now = "builtin|now_ticks|0\nsignal|_|0\n", yield = "builtin|task_yield|0\ndiscard|_|0\n";
  const std::string end = "pulse|_|0\noutput|_|0\nend||0\n", run = "builtin|task_run_all|0\ndiscard|_|0\n";
  const std::string p = "block|main|0\n" + spawn("t1") + spawn("t2") + spawn("t3") + run + spawn("t2") + spawn("t3") +
                        run + now + end +
                        "block|t1|0\n" + say("t1 sleeps") + now + sleep("12") + say("t1 woke") + now + end +
                        "block|t2|0\n" + say("t2 yields") + yield + say("t2 ends") + now + end +
                        "block|t3|0\n" + say("t3 sleeps") + now + sleep("10") + say("t3 woke") + now + spawn("t5") +
                        yield + say("t3 again") + end +
                        "block|t5|0\n" + say("t5 runs") + "builtin|task_me|0\nsignal|_|0\n" + end;
  Outcome r = run_prog(p);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "t1 sleeps\n0\nt2 yields\nt3 sleeps\n2\nt2 ends\n3\nt3 woke\n13\nt5 runs\n4\nt1 woke\n15\n"
            "t3 again\nt2 yields\nt3 sleeps\n17\nt2 ends\n18\nt3 woke\n28\nt5 runs\n7\nt3 again\n30\n0\n");
}

// A stress run for the sanitizers: random programs of tasks that spawn tasks three levels deep (the
// table grows several times from inside tasks), send to and wait on a few mailboxes, move into
// modules with step limits, sleep, yield, kill, and burn steps. Each ends by itself or with the
// stop for tasks that wait for good. VX_STRESS_SEEDS runs more seeds than the 40 of CI.
TEST(Tasks, RandomSpawningMailboxesAndModuleLimits) {
  const char* more = getenv("VX_STRESS_SEEDS");
  unsigned seeds = more ? (unsigned)strtoul(more, nullptr, 10) : 40;
  for (unsigned seed = 1; seed <= seeds; seed++) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::to_string(rng() % (unsigned)n); };
    auto roll = [&](int n) { return (int)(rng() % (unsigned)n); };
    std::string text;
    for (int level = 0; level < 3; level++)
      for (int c = 0; c < 3; c++) {
        std::string s = cat("block|L", std::to_string(level), "_", std::to_string(c), "|0\n");
        int label = 1;
        for (int op = 0, n = 3 + roll(8); op < n; op++) {
          std::string box = cat("b", pick(3)), r = pick(6);
          int what = roll(level < 2 ? 11 : 9);
          if (what == 8) {  // the module books: unplug, offer (which prunes), list, connect
            std::string m = std::to_string(1 + roll(12)), plug = cat("p", pick(4));
            const std::string books[] = {
                cat("pulse|_|", m, "\nbuiltin|mod_unplug|1\n"),
                cat("pulse_str|", plug, "|0\npulse_str|any|0\nbuiltin|plug_offer|2\n"),
                "builtin|mod_list|0\n",
                cat("pulse|_|", m, "\npulse_str|", plug, "|0\nbuiltin|plug_in|2\n")};
            s += books[roll(4)] + "discard|_|0\n";
            continue;
          }
          switch (what) {
            case 0: s += cat("pulse_str|", box, "|0\npulse|_|", r, "\nbuiltin|msg_send|2\ndiscard|_|0\n"); break;
            case 1: s += cat("pulse_str|", box, "|0\npulse|_|", r, "\nbuiltin|msg_wait|2\ndiscard|_|0\n"); break;
            case 2:
              s += roll(4) ? std::string("builtin|task_yield|0\ndiscard|_|0\n")
                           : cat("pulse_str|", box, "|0\nbuiltin|msg_recv|1\ndiscard|_|0\n");
              break;
            case 3: s += cat("pulse|_|", r, "\nbuiltin|sleep_ticks|1\ndiscard|_|0\n"); break;
            case 4:
              s += cat("pulse_str|m", r, "|0\nbuiltin|mod_self|1\nhold|mm|0\nsense|mm|0\npulse|_|0\npulse|_|",
                       std::to_string(200 + roll(3000)), "\nbuiltin|mod_limit|3\ndiscard|_|0\n");
              break;
            case 5: s += cat("pulse|_|", std::to_string(1 + roll(40)), "\nbuiltin|task_kill|1\ndiscard|_|0\n"); break;
            case 6: s += cat("pulse|_|", std::to_string(1 + roll(3)), "\nbuiltin|patience|1\ndiscard|_|0\n"); break;
            case 7: {  // a loop of up to 2500 backward jumps
              std::string a = std::to_string(label++), b = std::to_string(label++);
              s += cat("pulse|_|0\nhold|i|0\njunction|_|", a, "\nsense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\n",
                       "sense|i|0\npulse|_|", pick(2500), "\nthreshold_lt|_|0\ngate|_|", b, "\nroute|_|", a,
                       "\njunction|_|", b, "\n");
              break;
            }
            default:  // spawn one to four tasks of the next level, some with a step limit
              for (int k = 0, m = 1 + roll(4); k < m; k++)
                s += cat("pulse_str|L", std::to_string(level + 1), "_", pick(3), "|0\npulse|_|",
                         std::to_string(roll(2) * roll(3000)), "\nbuiltin|task_spawn|2\ndiscard|_|0\n");
          }
        }
        text += s + "pulse|_|0\noutput|_|0\nend||0\n";
      }
    g_task_test_turn = check_module_steps;
    Outcome r = run_prog(main_spawning({"L0_0", "L0_1", "L0_2"}) + text);
    g_task_test_turn = nullptr;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << seed << ": " << r.err;
  }
  EXPECT_EQ(g_sums_wrong, 0u);
  EXPECT_GT(g_sums_checked, 1000u);
}

// Spawning n tasks of n cells, taking the system picture of them and standing them up again on a
// fresh floor: finding each task's cell is a lookup in the index of cell names, not a walk of the
// cell table, and the grant table grows by doubling, so the work is linear in n (the walks made it
// n^2 / 2 cells looked at, the grant table's steps of 8 records n^2 / 16 records moved).
TEST(Tasks, SpawnPictureAndRestoreWorkGrowsWithTheTasks) {
  const std::string path = testing::TempDir() + "vx_spawn_picture.txt";
  auto work = [&](int n) {
    std::string take = "block|take|0\n", cells;
    for (int i = 0; i < n; i++) {
      take += cat("pulse_str|s", std::to_string(i), "|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n");
      cells += cat("block|s", std::to_string(i), "|0\npulse|_|1e9\nbuiltin|sleep_ticks|1\ndiscard|_|0\n",
                   "pulse|_|0\noutput|_|0\nend||0\n");
    }
    take += cat("builtin|task_yield|0\ndiscard|_|0\npulse_str|", path, "|0\npulse|_|1\npulse_str|m|0\n",
                "builtin|img_take|2\nbuiltin|write_file|2\nsignal|_|0\npulse|_|0\noutput|_|0\nend||0\n");
    const std::string give = cat("block|give|0\nbuiltin|img_progs|0\npulse_str|", path,
                                 "|0\nbuiltin|read_file|1\npulse|_|1\nbuiltin|img_restore|3\nsignal|_|0\n",
                                 "pulse|_|0\noutput|_|0\nend||0\n");
    const std::string text = cat("block|main_take|0\npulse_str|take|0\npulse|_|0\nbuiltin|task_spawn|2\n",
                                 "discard|_|0\nbuiltin|task_run_all|0\ndiscard|_|0\npulse|_|0\noutput|_|0\nend||0\n",
                                 "block|main_give|0\npulse_str|give|0\npulse|_|0\nbuiltin|task_spawn|2\n",
                                 "discard|_|0\nbuiltin|task_run_all|0\ndiscard|_|0\n",
                                 "pulse|_|", std::to_string(n + 1), "\nbuiltin|task_steps|1\nsignal|_|0\n",
                                 "pulse|_|0\noutput|_|0\nend||0\n", take, give, cells);
    uint64_t looks = hc_cell_looks, moves = hw_grant_moves;
    Outcome a = run_prog(text, "main_take");
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_GT(atoi(a.out.c_str()), 50 * n) << a.out;  // the picture's bytes, written
    Outcome b = run_prog(text, "main_give");
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, "m\n0\n0\n");  // restored: the last sleeper (task n + 1) is there, took no step
    return std::pair<uint64_t, uint64_t>{hc_cell_looks - looks, hw_grant_moves - moves};
  };
  for (int n : {150, 600}) {
    auto [looks, moves] = work(n);
    // n + 2 spawns, n tasks written down and n restored: a few entries looked at each.
    EXPECT_LE(looks, 8 * (3 * n + 2u)) << n << " tasks";
    EXPECT_LE(moves, 2 * (n + 1u)) << n << " tasks";
  }
  remove(path.c_str());
}

// Mailboxes, plugs, emitted values and virtual files are found by name through a map of each
// table's live names: a send, an emit or a file read looks at a few entries, not at every slot of
// a table of n names (the walks made n named sends cost n^2 / 2 slots looked at), at n and 4n.
TEST(Tables, LookupsByNameWorkGrowsWithTheCalls) {
  struct Case {
    const char* what;
    int n;
    std::string (*make)(const std::string& i);
    std::string (*use)(const std::string& i);
  } cases[] = {
      {"mailboxes", 500,
       [](const std::string& i) { return cat("pulse_str|b", i, "|0\npulse|_|1\nbuiltin|msg_send|2\ndiscard|_|0\n"); },
       [](const std::string& i) { return cat("pulse_str|b", i, "|0\npulse|_|2\nbuiltin|msg_send|2\ndiscard|_|0\n"); }},
      {"plugs", 100,
       [](const std::string& i) { return cat("pulse_str|p", i, "|0\npulse_str|num|0\nbuiltin|plug_offer|2\ndiscard|_|0\n"); },
       [](const std::string& i) { return cat("pulse_str|p", i, "|0\npulse|_|1\nbuiltin|msg_send|2\ndiscard|_|0\n"); }},
      {"emitted values", 40,  // the names stay for the process: the second run takes in 120 more
       [](const std::string& i) { return cat("pulse_str|q", i, "|0\npulse|_|1\nbuiltin|emit_set|2\ndiscard|_|0\n"); },
       [](const std::string& i) { return cat("pulse_str|q", i, "|0\nbuiltin|emit_get|1\ndiscard|_|0\n"); }},
      {"virtual files", 50,  // cleared after use: the table stays for the process
       [](const std::string& i) { return cat("pulse_str|__v/", i, "|0\npulse_str|x|0\nbuiltin|vfs_put|2\ndiscard|_|0\n"); },
       [](const std::string& i) {
         return cat("pulse_str|__v\\", i, "|0\nbuiltin|read_file|1\ndiscard|_|0\n",
                    "pulse_str|__v/", i, "|0\nbuiltin|vfs_clear|1\ndiscard|_|0\n");
       }},
  };
  for (const Case& c : cases)
    for (int n : {c.n, 4 * c.n}) {
      std::string p = "block|main|0\n";
      for (int i = 0; i < n; i++) p += c.make(std::to_string(i));
      for (int i = 0; i < n; i++) p += c.use(std::to_string(i));
      p += "pulse|_|0\noutput|_|0\nend||0\n";
      uint64_t before = hc_name_looks;
      Outcome r = run_prog(p);
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.what;
      // A call asks one or two tables (a send: the mailboxes and the plugs).
      size_t calls = 0;
      for (size_t at = p.find("builtin|"); at != std::string::npos; at = p.find("builtin|", at + 1)) calls++;
      EXPECT_LE(hc_name_looks - before, 8 * calls) << c.what << ", " << n;
    }
}

// A mailbox that a program's refused send made goes without a trace, also when its name was
// opened to programs: before, it stayed in its slot when that slot was a free one below others
// (counted as used from then on), and was left past the end of the table when it was the last
// (where the next new mailbox wrote over it and its memory was lost).
TEST(UserTask, ARefusedSendLeavesNoMailboxOpenedToPrograms) {
  auto send = [](const char* box, const char* v) {
    return cat("pulse_str|", box, "|0\npulse", v[0] == '#' ? "|_|" : "_str|", v[0] == '#' ? v + 1 : v,
               v[0] == '#' ? "" : "|0", "\nbuiltin|msg_send|2\ndiscard|_|0\n");
  };
  auto run_user = [](const char* cell) {
    return cat("pulse_str|", cell, "|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n",
               "builtin|task_run_all|0\ndiscard|_|0\n");
  };
  // Mailboxes in use and free slots.
  const std::string count = "builtin|box_count|0\nhold|c|0\nsense|c|0\npulse|_|0\nprobe|_|0\nsignal|_|0\n"
                            "sense|c|0\npulse|_|1\nprobe|_|0\nsignal|_|0\n";
  const std::string p =
      cat("block|main|0\npulse_str|d|0\npulse|_|2\nbuiltin|box_grant|2\ndiscard|_|0\n",
          "pulse_str|e|0\npulse|_|2\nbuiltin|box_grant|2\ndiscard|_|0\n",
          send("x", "#1"), send("z", "#1"), "pulse_str|x|0\nbuiltin|box_free|1\ndiscard|_|0\n",
          run_user("user_a"), count,  // d took x's free slot, below z's, and went
          run_user("user_b"), send("y", "#1"), count,  // e took it too and went; y has it now
          "pulse|_|0\noutput|_|0\nend||0\n",
          "block|user_a|0\n", send("d", "#5"), "pulse|_|0\noutput|_|0\nend||0\n",
          "block|user_b|0\n", send("e", "#5"), "pulse|_|0\noutput|_|0\nend||0\n");
  Outcome r = run_prog(p);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "1\n1\n2\n0\n0\n");
  EXPECT_EQ(r.err,
            "hc_exec: msg_send: mailbox 'd' takes text only from programs\ntask 'user_a' stopped: it faulted\n"
            "hc_exec: msg_send: mailbox 'e' takes text only from programs\ntask 'user_b' stopped: it faulted\n");
}

// A task's end releases the mailboxes private to it and, for a user task, those it owns: the same
// ones the walk of the table released, through lists by task number, with names and owners coming
// and going at random (private names of several forms, names opened to programs among them); and
// a new mailbox takes the slot the walk for the first free one gave.
TEST(Mailboxes, ATasksEndReleasesWhatTheWalkOfTheTableReleased) {
  std::mt19937 rng(9);
  const char* names[] = {"g.1.a", "g.1.b", "g.2.a", "g.3.a", "g.3.d", "g.03.a", "g.0.a", "g.1",
                         "g.12a.x", "g.1234567890.a", "g..a", "o", "p", "q", "h.1.a"};
  for (int round = 0; round < 30; round++) {
    hc_task_reset();
    call_bi("box_grant", {"g.3.d", 2});  // opened to programs: a release empties it, keeps it
    call_bi("box_grant", {"o", 2});
    for (int step = 0; step < 300; step++) {
      int what = (int)(rng() % 10);
      int i = g_nmbox ? (int)(rng() % (unsigned)g_nmbox) : -1;
      if (what < 4) {
        int first_free = 0;
        while (first_free < g_nmbox && g_mbox[first_free].name) first_free++;
        bool made = false;
        int at = mbox_find(names[rng() % (sizeof names / sizeof *names)], &made);
        if (made) {
          EXPECT_EQ(at, first_free) << round;
        }
      } else if (what < 6) {
        if (i >= 0 && g_mbox[i].name) mbox_claim(i, 1 + rng() % 4);
      } else if (what < 7) {
        if (i >= 0) mbox_release(i);
      } else {
        uint64_t task = 1 + rng() % 4;
        bool user = rng() % 2;
        std::vector<std::string> was(g_nmbox);
        std::vector<uint64_t> owner(g_nmbox);
        std::vector<bool> want(g_nmbox);
        for (int j = 0; j < g_nmbox; j++) {
          const Mbox& b = g_mbox[j];
          was[j] = b.name ? b.name : "";
          owner[j] = b.owner;
          want[j] = b.name && ((strncmp(b.name, "g.", 2) == 0 && box_private_ok(b.name, task)) ||
                               (user && b.owner == task));
        }
        mbox_release_for(task, user);
        for (int j = 0; j < (int)was.size(); j++) {
          const Mbox& b = g_mbox[j];
          std::string now = b.name ? b.name : "";
          if (want[j]) {
            EXPECT_TRUE(now.empty() || (defbox_has(b.name) && b.owner == 0)) << round << " " << was[j];
          } else {
            EXPECT_EQ(now, was[j]) << round;
            EXPECT_EQ(b.owner, owner[j]) << round << " " << was[j];
          }
        }
      }
    }
  }
  hc_task_reset();
}

// Spawning and ending n tasks, with the table holding every task that ended before: the work
// grows with n (each walk of the table made it n^2 / 2 records or slots looked at).
TEST(Tasks, WorkOfEndedTasksGrowsWithTheTasks) {
  const std::string me_box = "builtin|task_me|0\nbuiltin|concat|2\n";
  struct Case {
    const char* what;
    bool run_each;       // task_run_all after every spawn, else once after all of them
    std::string cell;    // what each task does before it ends
    uint64_t* counter;
  } cases[] = {
      // Learning whether a task is live, for each of n runs of one task.
      {"records looked at to learn whether a task is live", true, "", &task_live_looks},
      // A task's end finds its own mailboxes, and a new mailbox a free slot: each task leaves one
      // behind ("b" and its number) and one private to it, which goes with it (a free slot below
      // the others for the next task's).
      {"mailbox slots looked at by task ends and new mailboxes", false,
       cat("pulse_str|b|0\n", me_box, "pulse|_|1\nbuiltin|msg_send|2\ndiscard|_|0\npulse_str|g.|0\n", me_box,
           "pulse_str|.in|0\nbuiltin|concat|2\npulse|_|1\nbuiltin|msg_send|2\ndiscard|_|0\n"),
       &mbox_slot_looks},
  };
  const std::string run = "builtin|task_run_all|0\ndiscard|_|0\n";
  for (const Case& c : cases) {
    auto looks = [&](int n) {
      const std::string p =
          cat("block|main|0\npulse|_|0\nhold|i|0\njunction|_|1\nsense|i|0\npulse|_|", std::to_string(n),
              "\nthreshold_lt|_|0\ngate|_|2\npulse_str|t|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n",
              c.run_each ? run : "", "sense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|1\njunction|_|2\n",
              "builtin|task_run_all|0\noutput|_|0\nend||0\nblock|t|0\n", c.cell, "pulse|_|0\noutput|_|0\nend||0\n");
      uint64_t before = *c.counter;
      Outcome r = run_prog(p);
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.out, "0\n") << c.what;
      return *c.counter - before;
    };
    uint64_t one = looks(500), four = looks(2000);
    EXPECT_LE(four, 5 * one) << c.what << ": " << one << " for 500 tasks";
  }
}
