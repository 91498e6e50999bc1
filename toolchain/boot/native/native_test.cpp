// Native code blobs, through programs run on the floor: blobs assembled at build time from the
// sources beside this file (cells.s, strings.s, tiny.s), loaded with native_load, bound with
// native_bind and called through a dispatch, and called with the native_call family.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bi_test_util.h"
#include "hc_prog.h"
#include "hc_native.h"
#include "hc_out.h"
#include "hc_task.h"

namespace {

std::string blob_path(const char* name) { return cat(NATIVE_BLOB_DIR, "/", name, ".bin"); }

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The offset of an entry of a blob, from the nm listing made beside it.
int sym(const char* blob, const char* name) {
  std::ifstream f(cat(NATIVE_BLOB_DIR, "/", blob, ".sym"));
  std::string n, t, v;
  while (f >> n >> t >> v) {
    std::string rest;
    std::getline(f, rest);
    if (n == name) return (int)std::stoul(v, nullptr, 16);
  }
  ADD_FAILURE() << "no entry " << name << " in " << blob;
  return 0;
}

// Loads a blob into variable h.
std::string load(const char* blob) {
  return hc({str(blob_path(blob)), "builtin|read_file|1", "builtin|native_load|1", "hold|h|0"});
}
// Binds cell to an entry of the blob in h, printing how many cells were bound.
std::string bind(const char* blob, const char* cell, const char* entry, double mask) {
  return hc({num(-1), str(cell), "sense|h|0", num(sym(blob, entry)), num(mask),
             "builtin|native_bind|5", "signal|_|0"});
}
// native_call (or calll, calls) of an entry with the list of arguments already on the stack.
std::string ncall(const char* which, const char* blob, const char* entry) {
  return hc({"hold|args|0", "sense|h|0", num(sym(blob, entry)), "sense|args|0",
             cat("builtin|", which, "|3"), "signal|_|0"});
}

// Interpreted cells: each prints "interpreted" so a test sees which way a call went.
const std::string CELLS = hc({
    "block|sumsq|0", "hold|b|0", "hold|a|0", str("interpreted"), "signal|_|0",
    "sense|a|0", "sense|a|0", "scale|_|0", "sense|b|0", "sense|b|0", "scale|_|0",
    "combine|_|0", "output|_|0", "end||0",
    "block|twice|0", "hold|x|0", str("interpreted"), "signal|_|0", "sense|x|0", num(2),
    "scale|_|0", "output|_|0", "end||0",
    "block|deep|0", "hold|x|0", num(0), "output|_|0", "end||0",
    "block|spin|0", num(0), "output|_|0", "end||0",
    "block|count|0", "hold|n|0", str("interpreted"), "signal|_|0", "grow_list|_|0", "output|_|0", "end||0",
    "block|first|0", "hold|l|0", str("interpreted"), "signal|_|0", "sense|l|0", num(0), "probe|_|0",
    "output|_|0", "end||0",
    "block|clobber|0", "hold|x|0", str("interpreted"), "signal|_|0", "sense|x|0", num(1),
    "combine|_|0", "output|_|0", "end||0",
    // fact(n): deep enough interpreted recursion to need the loop's registers intact.
    "block|fact|0", "hold|n|0", "sense|n|0", num(1), "threshold_le|_|0", "gate|_|1", num(1),
    "output|_|0", "junction|_|1", "sense|n|0", "sense|n|0", num(1), "subtract|_|0",
    "dispatch|fact|1", "scale|_|0", "output|_|0", "end||0",
});

class Native : public ::testing::Test {
 protected:
  void SetUp() override { native_forget_all(); }
  void TearDown() override { native_forget_all(); }
};

TEST_F(Native, LoadAnswersHandlesAndSharesTheSameBytes) {
  std::string p = hc({"block|main|0", str(""), "builtin|native_load|1", "signal|_|0", num(5),
                      "builtin|native_load|1", "signal|_|0", load("cells"), "sense|h|0", "signal|_|0",
                      load("cells"), "sense|h|0", "signal|_|0", load("strings"), "sense|h|0",
                      "signal|_|0", load("tiny"), "sense|h|0", "output|_|0"});
  HcRun r = run_hc(p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0\n0\n1\n1\n2\n3\n");
}

TEST_F(Native, RefusedOffsets) {
  int size = (int)read_all(blob_path("cells")).size();
  for (double off : std::initializer_list<double>{319.0, (double)size, 1e300, NAN, -INFINITY, INFINITY}) {
    HcRun r = run_hc(hc({"block|main|0", load("cells"), "grow_list|_|0", "hold|args|0", "sense|h|0",
                       num(off), "sense|args|0", "builtin|native_call|3", "output|_|0"}));
    EXPECT_EQ(r.status, 2) << off;
    EXPECT_EQ(r.err, "hc_exec: native_call refused (a bad handle or offset, or not the system)\n");
  }
  // A blob shorter than the header installs, but nothing in it can be called.
  HcRun r = run_hc(hc({"block|main|0", load("tiny"), "grow_list|_|0", "hold|args|0", "sense|h|0",
                     num(320), "sense|args|0", "builtin|native_call|3", "output|_|0"}));
  EXPECT_EQ(r.status, 2);
  // Handles that name nothing, and a handle past the 32-bit range, are refused the same way.
  for (double h : std::initializer_list<double>{0.0, 65.0, 4294967297.0, NAN}) {
    r = run_hc(hc({"block|main|0", load("cells"), "grow_list|_|0", "hold|args|0", num(h),
                   num(sym("cells", "sumsq")), "sense|args|0", "builtin|native_call|3", "output|_|0"}));
    EXPECT_EQ(r.status, 2) << h;
  }
}

TEST_F(Native, CellOverNumbers) {
  std::string p = CELLS + hc({"block|main|0", load("cells"), bind("cells", "sumsq", "sumsq", 0),
                              num(3), num(4), "dispatch|sumsq|2", "signal|_|0",
                              // a string where a number is wanted: the interpreter runs the cell
                              str("x"), num(4), "dispatch|sumsq|2", "signal|_|0",
                              // the call family; nine numbers pass the first eight
                              num(5), num(12), "grow_list|_|2", ncall("native_call", "cells", "sumsq"),
                              num(1), num(2), num(3), num(4), num(5), num(6), num(7), num(8), num(9),
                              "grow_list|_|9", ncall("native_call", "cells", "sumsq"),
                              num(0), "output|_|0"});
  HcRun r = run_hc(p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n25\ninterpreted\n16\n169\n5\n0\n");
}

TEST_F(Native, ArgumentsOfTheWrongKind) {
  HcRun r = run_hc(hc({"block|main|0", load("cells"), num(1), "grow_organ|pt|0", "grow_list|_|2",
                     ncall("native_call", "cells", "sumsq"), num(0), "output|_|0"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hc_exec: native_call: an argument is neither a number nor a list\n");
  // Not a list: no arguments at all.
  r = run_hc(hc({"block|main|0", load("cells"), num(7), ncall("native_call", "cells", "sumsq"),
                 num(0), "output|_|0"}));
  EXPECT_EQ(r.out, "0\n0\n");
}

TEST_F(Native, StackLimitAndBudgetStop) {
  struct Case { const char* entry; const char* msg; };
  for (Case c : {Case{"deep", "hc_exec: native code went too deep (its stack limit)"},
                 Case{"spin", "hc_exec: native code went past its step budget and was stopped"}}) {
    HcRun r = run_hc(CELLS + hc({"block|main|0", load("cells"), bind("cells", c.entry, c.entry, 0),
                               num(1), cat("dispatch|", c.entry, "|1"), "output|_|0"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, cat(c.msg, " in '", c.entry, "'\n"));
    r = run_hc(hc({"block|main|0", load("cells"), num(1), "grow_list|_|1",
                   ncall("native_call", "cells", c.entry), "output|_|0"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, cat(c.msg, "\n"));
  }
}

TEST_F(Native, GivingUpFallsBackToTheInterpreter) {
  HcRun r = run_hc(CELLS + hc({"block|main|0", load("cells"), bind("cells", "twice", "twice", 0),
                             num(5), "dispatch|twice|1", "signal|_|0",
                             num(-3), "dispatch|twice|1", "signal|_|0",
                             num(-3), "grow_list|_|1", ncall("native_call", "cells", "twice"),
                             num(0), "output|_|0"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "1\n10\ninterpreted\n-6\n");
  EXPECT_EQ(r.err, "hc_exec: native code could not handle its data (a list index out of range, or "
                   "an item that is not a number)\n");
}

TEST_F(Native, ClobberedRegistersBeforeAStubExitLeaveTheFloorIntact) {
  // clobber scribbles over rbp and r12..r15 and leaves through the give-up stub; the interpreter
  // then runs the cell and goes on with recursion that needs its own registers.
  HcRun r = run_hc(CELLS + hc({"block|main|0", load("cells"), bind("cells", "clobber", "clobber", 0),
                             num(41), "dispatch|clobber|1", "signal|_|0", num(20),
                             "dispatch|fact|1", "signal|_|0", num(0.1), num(0.2), "combine|_|0",
                             "signal|_|0", num(1), "dispatch|clobber|1", "output|_|0"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // 0.1 + 0.2 rounds to nearest again (toward zero it would print 0.3).
  EXPECT_EQ(r.out, "1\ninterpreted\n42\n2432902008176640000\n0.30000000000000004\ninterpreted\n2\n");
}

TEST_F(Native, ListsThroughTheHelpers) {
  HcRun r = run_hc(CELLS + hc({"block|main|0", load("cells"),
                             bind("cells", "count", "count", 1 << 24), num(4), "dispatch|count|1",
                             "hold|c|0", "sense|c|0", "signal|_|0", "sense|c|0", num(3), "probe|_|0",
                             "signal|_|0", num(0), "dispatch|count|1", "signal|_|0",
                             bind("cells", "first", "first", 1), num(7), num(8), "grow_list|_|2",
                             "dispatch|first|1", "signal|_|0", "grow_list|_|0", "dispatch|first|1",
                             "signal|_|0", str("s"), "grow_list|_|1", "dispatch|first|1", "signal|_|0",
                             num(3), "grow_list|_|1", ncall("native_calll", "cells", "count"),
                             num(6), "grow_list|_|1", ncall("native_call", "cells", "leak"),
                             num(1), "grow_list|_|1", "grow_list|_|1",
                             ncall("native_calll", "cells", "same"), num(0), "output|_|0"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "1\n[list len=4]\n3\n[list len=0]\n1\n7\ninterpreted\nnil\ninterpreted\ns\n[list len=3]\n6\n");
  EXPECT_EQ(r.err, "hc_exec: native code returned a list it does not own\n");
  EXPECT_EQ(native_pool_lists(), 0u);
  EXPECT_EQ(native_pool_strings(), 0u);
}

TEST_F(Native, StringsConstantsAndHelpers) {
  HcRun r = run_hc(hc({"block|greet|0", "hold|s|0", str("interpreted"), "output|_|0", "end||0",
                     "block|main|0", load("strings"), bind("strings", "greet", "greet", 2 | 2 << 24),
                     str("bob"), "dispatch|greet|1", "signal|_|0",
                     str("ann"), "grow_list|_|1", ncall("native_calls", "strings", "greet"),
                     "grow_list|_|0", ncall("native_calls", "strings", "hello"),
                     str("same"), "grow_list|_|1", ncall("native_calls", "strings", "echo"),
                     num(5), "grow_list|_|1", ncall("native_calls", "strings", "letters"),
                     num(40), "grow_list|_|1", ncall("native_calls", "strings", "letters"),
                     str("banana"), str("nan"), "grow_list|_|2", ncall("native_call", "strings", "where"),
                     str("banana"), str("x"), "grow_list|_|2", ncall("native_call", "strings", "where"),
                     num(0), "grow_list|_|1", ncall("native_calls", "strings", "greet"),
                     num(0), "output|_|0"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\nhello, bob\nhello, ann\nhello, \nsame\nabcde\n"
                   "abcdefghijklmnopqrstuvwxyz{|}~\x7f\xc2\x80\xc2\x81\xc2\x82\xc2\x83\xc2\x84\xc2\x85"
                   "\xc2\x86\xc2\x87\xc2\x88\n2\n-1\nhello, \n0\n");
  EXPECT_EQ(native_pool_strings(), 0u);
}

TEST_F(Native, AStringAnswerThatIsAnArgumentIsShared) {
  int h = native_install((const uint8_t*)read_all(blob_path("strings")).data(),
                         read_all(blob_path("strings")).size());
  ASSERT_GT(h, 0);
  Val s = v_str("shared");
  double a;
  int k = native_arg(&s, &a);
  ASSERT_EQ(k, NK_STR);
  Val r;
  ASSERT_EQ(native_run(h, (uint64_t)sym("strings", "echo"), &a, &k, 1, NK_STR, &r), NS_DONE);
  EXPECT_EQ(r.s, s.s);
  EXPECT_EQ(str_box(s.s)->rc, 2u);
  v_free(&r);
  // A string that is neither made in the call, nor a constant, nor an argument is refused.
  Val other = v_str("other");
  double b;
  native_arg(&other, &b);
  int nk = NK_NUM;  // the same bits passed as a number do not make it an argument
  EXPECT_EQ(native_run(h, (uint64_t)sym("strings", "echo"), &b, &nk, 1, NK_STR, &r), NS_NOT_OWNED);
  v_free(&s);
  v_free(&other);
}

// Code that answers a number, or any pointer that is not a string it may answer, where a string
// is wanted: refused without being read, the pools released, and what was printed before stays.
TEST_F(Native, AStringAnswerThatIsNotAValueIsRefusedUnread) {
  // echo answers its argument's bits: 5, the number whose bits are 5, 0, and a pointer outside
  // everything (2^40).
  for (double x : {5.0, 2.4703282292062327e-323, 0.0, 1099511627776.0 * 4.9406564584124654e-324}) {
    HcRun r = run_hc(hc({"block|main|0", str("before"), "signal|_|0", load("strings"), num(x),
                         "grow_list|_|1", ncall("native_calls", "strings", "echo"), num(0),
                         "output|_|0"}));
    EXPECT_EQ(r.status, 2) << x;
    EXPECT_EQ(r.out, "before\n") << x;
    EXPECT_EQ(r.err, "hc_exec: native code returned a list it does not own\n") << x;
    EXPECT_EQ(native_pool_strings(), 0u);
  }
  // A cell over numbers bound with a string answer: the same refusal, naming the cell.
  HcRun r = run_hc(CELLS + hc({"block|main|0", str("before"), "signal|_|0", load("cells"),
                               bind("cells", "sumsq", "sumsq", 2 << 24), num(1), num(2),
                               "dispatch|sumsq|2", "output|_|0"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "before\n1\n");
  EXPECT_EQ(r.err, "hc_exec: native code returned a list it does not own in 'sumsq'\n");
}

TEST_F(Native, BindingRules) {
  // Two cells of one name are both bound; a bad handle or offset binds nothing.
  std::string two = hc({"block|sumsq|0", num(-1), "output|_|0", "end||0"}) + CELLS;
  HcRun r = run_hc(two + hc({"block|main|0", load("cells"), bind("cells", "sumsq", "sumsq", 0),
                           num(-1), str("sumsq"), num(9), num(400), num(0), "builtin|native_bind|5",
                           "signal|_|0", num(-1), str("sumsq"), "sense|h|0", num(100), num(0),
                           "builtin|native_bind|5", "signal|_|0", num(-1), num(3), "sense|h|0",
                           num(400), num(0), "builtin|native_bind|5", "output|_|0"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\n0\n0\n0\n");
  // 256 bindings at most: a loop binds sumsq again and again, and the 257th answers 0.
  r = run_hc(CELLS + hc({"block|main|0", load("cells"), num(0), "hold|i|0", "junction|_|1",
                         num(-1), str("sumsq"), "sense|h|0", num(sym("cells", "sumsq")), num(0),
                         "builtin|native_bind|5", "hold|last|0", "sense|i|0", num(1), "combine|_|0",
                         "hold|i|0", "sense|i|0", num(257), "threshold_lt|_|0", "gate|_|2",
                         "route|_|1", "junction|_|2", "sense|last|0", "signal|_|0", num(3), num(4),
                         "dispatch|sumsq|2", "output|_|0"}));
  EXPECT_EQ(r.out, "0\n25\n");
  EXPECT_EQ(g_nnbind, 0);  // forgotten after the run
}

TEST_F(Native, ABoundCallInATaskIsOneStepCountedAfterIt) {
  // 2500 native calls and 2499 backward jumps in a task: turns end after native calls too, and
  // the task goes on after the call without making it again, so bump's own count is 2500.
  HcRun r = run_hc(hc({"block|bump|0", str("interpreted"), "output|_|0", "end||0",
                     "block|loop|0", num(0), "hold|i|0", "junction|_|1", "dispatch|bump|0",
                     "hold|last|0", "sense|i|0", num(1), "combine|_|0", "hold|i|0", "sense|i|0",
                     num(2500), "threshold_lt|_|0", "gate|_|2", "route|_|1", "junction|_|2",
                     "sense|last|0", "signal|_|0", num(0), "output|_|0", "end||0",
                     "block|idle|0", "junction|_|1", "route|_|1", "end||0",
                     "block|main|0", load("cells"), bind("cells", "bump", "bump", 0),
                     str("loop"), num(0), "builtin|task_spawn|2", "discard|_|0",
                     str("idle"), num(3000), "builtin|task_spawn|2", "discard|_|0",
                     "builtin|task_run_all|0", "discard|_|0", num(1), "builtin|task_steps|1",
                     "signal|_|0", num(2), "builtin|task_steps|1", "output|_|0"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n2500\n4999\n3000\n");
  EXPECT_EQ(r.err, "task 'idle' went past its limit and was stopped\n");
}

TEST_F(Native, AUserTaskLoadsNothingButRunsWhatTheSystemBound) {
  g_task_test_user = 1;
  HcRun r = run_hc(CELLS + hc({"block|user_t|0", str("abc"), "builtin|native_load|1", "signal|_|0",
                               num(-1), str("sumsq"), num(1), num(320), num(0),
                               "builtin|native_bind|5", "signal|_|0", num(3), num(4),
                               "dispatch|sumsq|2", "signal|_|0", num(1), num(320), num(0),
                               "builtin|native_call|3", "output|_|0", "end||0",
                               "block|main|0", load("cells"), bind("cells", "sumsq", "sumsq", 0),
                               str("user_t"), num(0), "builtin|task_spawn|2", "discard|_|0",
                               "builtin|task_run_all|0", "output|_|0"}));
  g_task_test_user = 0;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n0\n0\n25\n0\n");
  EXPECT_EQ(r.err, "hc_exec: native_call refused (a bad handle or offset, or not the system)\n"
                   "task 'user_t' stopped: it faulted\n");
}

TEST_F(Native, The65thBlobWarnsOnce) {
  std::string base = read_all(blob_path("cells"));
  std::vector<int> hs;
  for (int i = 0; i < 64; i++) hs.push_back(native_install((const uint8_t*)(base + (char)i).data(), base.size() + 1));
  for (int i = 0; i < 64; i++) EXPECT_EQ(hs[i], i + 1);
  BiCall r = call_bi("native_load", {base + "A"});
  EXPECT_EQ(r.answer, "0");
  EXPECT_EQ(r.err, "native: all 64 machine-code handles are taken: new code runs in the interpreter "
                   "(slower) until restart\n");
  r = call_bi("native_load", {base + "B"});
  EXPECT_EQ(r.answer, "0");
  EXPECT_EQ(r.err, "");
  r = call_bi("native_load", {base + (char)7});
  EXPECT_EQ(r.answer, "8");
  // Every installed blob still runs.
  double a[2] = {2, 3};
  int k[2] = {NK_NUM, NK_NUM};
  Val v;
  EXPECT_EQ(native_run(64, (uint64_t)sym("cells", "sumsq"), a, k, 2, NK_NUM, &v), NS_DONE);
  EXPECT_EQ(v.f, 13);
}

TEST_F(Native, EqualHashesOfDifferentBytesDoNotShareAHandle) {
  std::string a = read_all(blob_path("cells")), b = a;
  b[b.size() - 1] ^= 1;
  int ha = native_install((const uint8_t*)a.data(), a.size());
  ASSERT_EQ(ha, 1);
  // Make the installed blob's hash collide with b's.
  g_native_hash[0] = native_hash((const uint8_t*)b.data(), b.size());
  EXPECT_EQ(native_install((const uint8_t*)b.data(), b.size()), 2);
  EXPECT_EQ(native_install((const uint8_t*)b.data(), b.size()), 2);
}

TEST_F(Native, RelocationStaysInsideTheBlob) {
  std::string s = read_all(blob_path("strings"));
  // A table that claims more entries than the blob holds is ignored; an entry past the end is
  // skipped.
  std::string bad = s;
  uint64_t tn = 1u << 20;
  memcpy(&bad[280], &tn, 8);
  uint64_t to = 0;
  memcpy(&to, &s[272], 8);
  int h = native_install((const uint8_t*)bad.data(), bad.size());
  ASSERT_GT(h, 0);
  EXPECT_EQ(memcmp(g_native[h - 1].p, bad.data(), bad.size()), 0);
  std::string past = s;
  uint32_t far = (uint32_t)s.size() - 4;
  memcpy(&past[to], &far, 4);
  h = native_install((const uint8_t*)past.data(), past.size());
  EXPECT_EQ(memcmp(g_native[h - 1].p, past.data(), past.size()), 0);
  // The real table moves the constant's string pointer by the load address.
  h = native_install((const uint8_t*)s.data(), s.size());
  uint32_t at;
  memcpy(&at, &s[to], 4);
  uint64_t was, now;
  memcpy(&was, &s[at], 8);
  memcpy(&now, g_native[h - 1].p + at, 8);
  EXPECT_EQ(now, was + (uint64_t)(uintptr_t)g_native[h - 1].p);
}

// Runs a program with the floor program itself (kit/bin/hch), whose interpreter runs on its
// 16 MiB thread and whose standard output is a real, buffered one. Status -1 when it did not exit.
static HcRun run_floor(const char* kit, const std::string& text) {
  // One file a test: ctest runs tests side by side.
  std::string prog = cat(testing::TempDir(), testing::UnitTest::GetInstance()->current_test_info()->name(), ".hc");
  std::ofstream(prog, std::ios::binary) << text;
  std::string cmd = cat(kit, "/bin/hch ", prog, " 2>", prog, ".err");
  HcRun r{-1, "", ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  int st = pclose(p);
  if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
  r.err = read_all(prog + ".err");
  remove(prog.c_str());
  remove((prog + ".err").c_str());
  return r;
}

// A bound cell over numbers, a list through the helpers, then recursion without end stopped by
// the stack stub.
TEST(NativeFloor, TheFloorProgramRunsBlobs) {
  const char* kit = getenv("VX_KIT");
  if (!kit) GTEST_SKIP() << "VX_KIT is not set (run through ctest)";
  HcRun r = run_floor(kit, CELLS + hc({"block|main|0", load("cells"), bind("cells", "sumsq", "sumsq", 0),
                                       bind("cells", "deep", "deep", 0), num(6), num(8), "dispatch|sumsq|2",
                                       "signal|_|0", num(5), "grow_list|_|1",
                                       ncall("native_calll", "cells", "count"), num(1),
                                       "dispatch|deep|1", "output|_|0"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "1\n1\n100\n[list len=5]\n");
  EXPECT_EQ(r.err, "hc_exec: native code went too deep (its stack limit) in 'deep'\n");
}

// Output buffered before a refused answer is written out.
TEST(NativeFloor, ARefusedAnswerKeepsTheOutputBefore) {
  const char* kit = getenv("VX_KIT");
  if (!kit) GTEST_SKIP() << "VX_KIT is not set (run through ctest)";
  HcRun r = run_floor(kit, hc({"block|main|0", str("kept"), "signal|_|0", load("strings"), num(5),
                               "grow_list|_|1", ncall("native_calls", "strings", "echo"), num(0),
                               "output|_|0"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "kept\n");
  EXPECT_EQ(r.err, "hc_exec: native code returned a list it does not own\n");
}

TEST(NativeHelpers, Strings) {
  auto text = [](Val* v) {
    std::string s = v ? std::string(v->s, v->slen) : "<null>";
    ns_release(v);
    return s;
  };
  Val s = v_str("hello");
  EXPECT_EQ(text(ns_slice(&s, 1, 3)), "ell");
  EXPECT_EQ(text(ns_slice(&s, INFINITY, 3)), "");
  EXPECT_EQ(text(ns_slice(&s, NAN, INFINITY)), "hello");
  EXPECT_EQ(text(ns_slice(&s, -5, 1e300)), "hello");
  Val n = v_float(1);
  EXPECT_EQ(text(ns_slice(&n, 0, 3)), "");
  EXPECT_EQ(text(ns_chr(8212)), "\xe2\x80\x94");
  EXPECT_EQ(text(ns_chr(NAN)), std::string(1, '\0'));
  EXPECT_EQ(text(ns_chr(-INFINITY)), std::string(1, '\0'));
  EXPECT_EQ(text(ns_concat(&s, nullptr, 2, 0, 1.5)), "hello1.5");
  EXPECT_EQ(text(ns_concat(&n, &s, 1, 0.1, 0)), "0.1hello");
  Val l = v_str("ll");
  EXPECT_EQ(ns_find(&s, &l, 0), 2);
  EXPECT_EQ(ns_find(&s, &l, 3), -1);
  EXPECT_EQ(ns_find(&s, &l, INFINITY), -1);
  EXPECT_EQ(ns_find(&s, &l, NAN), 2);
  Val e = v_str("");
  EXPECT_EQ(ns_find(&s, &e, 5), 5);
  EXPECT_EQ(ns_find(&s, &e, 6), -1);
  EXPECT_EQ(ns_find(&s, &n, 0), -1);
  // Integer bytes: width 2 little-endian, width 3 big-endian, out-of-range numbers.
  EXPECT_EQ(text(ns_link(nullptr, nullptr, 4 | (2 << 1 | 0) << 3, 0x1234, 0)), "\x34\x12");
  EXPECT_EQ(text(ns_link(nullptr, nullptr, 4 | (3 << 1 | 1) << 3, 0x010203, 0)), "\x01\x02\x03");
  EXPECT_EQ(text(ns_link(nullptr, nullptr, 4 | (1 << 1) << 3, NAN, 0)), std::string(1, '\0'));
  EXPECT_EQ(text(ns_link(nullptr, nullptr, 4 | (7 << 1) << 3, 1, 0)), "");
  // Linking onto a shell grows it in place; onto a plain value it makes a new shell.
  Val* a = ns_concat(&s, nullptr, 0, 0, 0);
  Val* b = ns_link(a, &l, 0, 0, 0);
  EXPECT_EQ(a, b);
  ns_retain(b);
  Val* c = ns_link(b, nullptr, 2, 0, 7);  // two native references: a new shell
  EXPECT_NE(c, b);
  EXPECT_EQ(text(c), "helloll7");
  EXPECT_EQ(native_pool_strings(), 1u);
  EXPECT_EQ(text(b), "helloll");
  Val* d = ns_link(&s, &l, 0, 0, 0);
  EXPECT_EQ(text(d), "helloll");
  EXPECT_EQ(native_pool_strings(), 0u);
  for (Val* v : {&s, &n, &l, &e}) v_free(v);
}

TEST(NativeHelpers, Lists) {
  List* l = nl_new(0);
  ASSERT_NE(l, nullptr);
  for (int i = 0; i < 20; i++) ASSERT_EQ(nl_push(l, i), l);
  EXPECT_EQ(l->n, 20u);
  EXPECT_EQ(l->cap, 32u);
  EXPECT_EQ(nl_new(INT64_MAX), nullptr);
  List* m = nl_new(5);
  EXPECT_EQ(m->cap, 5u);
  EXPECT_EQ(native_pool_lists(), 2u);
  nl_free(l);
  nl_free(l);  // no longer in the pool: left alone
  EXPECT_EQ(native_pool_lists(), 1u);
  native_pools_release();
  EXPECT_EQ(native_pool_lists(), 0u);
}

}  // namespace
