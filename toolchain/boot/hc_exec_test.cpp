// The loop's own runs (fused number runs, list reads, len and push) against the same operations
// run one by one: output, faults, status and copy statistics must agree, with sharing on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "hc_out.h"
#include "hc_vm.h"

namespace {

std::string g_out, g_err;

struct Outcome {
  std::string out, err;
  int status;
  CopyStats cs;
};

Outcome run(const std::string& text, bool fuse, bool share) {
  g_out.clear();
  g_err.clear();
  g_out_capture = [](const char* b, size_t n) { g_out.append(b, n); };
  g_err_capture = [](const char* b, size_t n) { g_err.append(b, n); };
  memset(&g_cs, 0, sizeof g_cs);
  hc_fuse_ops = fuse;
  g_share = share;
  std::string buf = text;
  int st = hc_run(buf.data(), buf.size(), "t.hc", "main");
  hc_run_free();
  hc_fuse_ops = true;
  g_share = true;
  g_out_capture = nullptr;
  g_err_capture = nullptr;
  return {g_out, g_err, st, g_cs};
}

void same_both_ways(const std::string& body) {
  std::string text = "block|main|0\n" + body + "pulse|_|0\noutput|_|0\nend||0\n";
  for (bool share : {true, false}) {
    Outcome a = run(text, true, share), b = run(text, false, share);
    SCOPED_TRACE(body + (share ? "(sharing)" : "(HC_NOSHARE)"));
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_EQ(a.status, b.status);
    // The counts; the copy sites name source lines, and a fused list read is a site of its own.
    EXPECT_EQ(memcmp(&a.cs, &b.cs, offsetof(CopyStats, site_items)), 0);
    uint64_t ia = 0, ib = 0, la = 0, lb = 0;
    for (int s = 0; s < HC_SITES; s++) {
      ia += a.cs.site_items[s]; ib += b.cs.site_items[s];
      la += a.cs.site_lists[s]; lb += b.cs.site_lists[s];
    }
    EXPECT_EQ(ia, ib);
    EXPECT_EQ(la, lb);
  }
}

// q = [1, "s", [2]] and i = 0, n = 3.
const char* kSetup =
    "pulse|_|1\npulse_str|s|0\npulse|_|2\ngrow_list|_|1\ngrow_list|_|3\nhold|q|0\n"
    "pulse|_|0\nhold|i|0\npulse|_|3\nhold|n|0\npulse_str|abc|0\nhold|t|0\n";

}  // namespace

TEST(LoopRuns, AgreeWithTheOperationsOneByOne) {
  const char* cases[] = {
      // push in place, then read back (the fused push, its hold, the list's alias count)
      "sense|q|0\nsense|i|0\nbuiltin|push|2\nhold|q|0\nsense|q|0\nsignal|_|0\nsense|q|0\npulse|_|3\nprobe|_|0\nsignal|_|0\n",
      // a second variable holds the list: never written in place
      "sense|q|0\nhold|r|0\nsense|q|0\npulse|_|7\nbuiltin|push|2\nhold|q|0\nsense|r|0\nbuiltin|len|1\nsignal|_|0\nsense|q|0\nbuiltin|len|1\nsignal|_|0\n",
      // the list on the stack below: two aliases
      "sense|q|0\nsense|q|0\npulse|_|7\nbuiltin|push|2\nhold|q|0\nbuiltin|len|1\nsignal|_|0\n",
      // push a list into itself, a string, nil; push answered to another variable
      "sense|q|0\nsense|q|0\nbuiltin|push|2\nhold|q|0\nsense|q|0\nsense|t|0\nbuiltin|push|2\nhold|r|0\nsense|r|0\nbuiltin|len|1\nsignal|_|0\nsense|q|0\nbuiltin|len|1\nsignal|_|0\n",
      "sense|q|0\nsense|zz|0\nbuiltin|push|2\nhold|q|0\nsense|q|0\nsignal|_|0\n",
      // push onto an owned list, onto a number, with too few values
      "pulse|_|1\ngrow_list|_|1\npulse|_|2\nbuiltin|push|2\nbuiltin|len|1\nsignal|_|0\n",
      "sense|i|0\nsense|i|0\nbuiltin|push|2\nhold|i|0\n",
      "pulse|_|1\nbuiltin|push|2\n",
      // len of a list, a string, a number, an owned list; wide runs over len and list items
      "sense|q|0\nbuiltin|len|1\nsense|t|0\nbuiltin|len|1\ncombine|_|0\nsense|i|0\nbuiltin|len|1\ncombine|_|0\nsignal|_|0\n",
      "sense|i|0\nsense|q|0\nbuiltin|len|1\nthreshold_lt|_|0\nsignal|_|0\nsense|n|0\nsense|t|0\nbuiltin|len|1\nsubtract|_|0\nhold|d|0\nsense|d|0\nsignal|_|0\n",
      "sense|i|0\nsense|q|0\nsense|i|0\nprobe|_|0\ncombine|_|0\nhold|i|0\nsense|i|0\nsignal|_|0\n",
      // list items that are not numbers, indexes outside, a fraction, a string index
      "sense|i|0\nsense|q|0\npulse|_|1\nprobe|_|0\ncombine|_|0\nsignal|_|0\nsense|i|0\nsense|q|0\npulse|_|9\nprobe|_|0\ncombine|_|0\nsignal|_|0\n",
      "sense|i|0\nsense|q|0\npulse|_|0.5\nprobe|_|0\nscale|_|0\nsignal|_|0\nsense|i|0\nsense|q|0\nsense|t|0\nprobe|_|0\ncombine|_|0\nsignal|_|0\n",
      // a probe on something not a list; len of an unbound variable
      "sense|n|0\nsense|i|0\nprobe|_|0\nsense|i|0\ncombine|_|0\nsignal|_|0\n",
      "sense|i|0\nsense|nope|0\nbuiltin|len|1\nthreshold_lt|_|0\nsignal|_|0\n",
      // the benchmark's loops: pushes, then a sum of the items read while i < len(q)
      "pulse|_|0\nhold|i|0\ngrow_list|_|0\nhold|p|0\njunction|_|1\nsense|i|0\npulse|_|100\nthreshold_lt|_|0\ngate|_|2\n"
      "sense|p|0\nsense|i|0\nbuiltin|push|2\nhold|p|0\nsense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|1\n"
      "junction|_|2\npulse|_|0\nhold|s|0\npulse|_|0\nhold|i|0\njunction|_|3\nsense|i|0\nsense|p|0\nbuiltin|len|1\n"
      "threshold_lt|_|0\ngate|_|4\nsense|s|0\nsense|p|0\nsense|i|0\nprobe|_|0\ncombine|_|0\nhold|s|0\nsense|i|0\n"
      "pulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|3\njunction|_|4\nsense|s|0\nsignal|_|0\n",
  };
  for (const char* c : cases) same_both_ways(std::string(kSetup) + c);
}

TEST(LoopRuns, ALongListGrownByPush) {
  // 200000 items: past the size where the item array asks for big pages, then read back.
  std::string text =
      "block|main|0\npulse|_|0\nhold|i|0\ngrow_list|_|0\nhold|q|0\njunction|_|1\nsense|i|0\n"
      "pulse|_|200000\nthreshold_lt|_|0\ngate|_|2\nsense|q|0\nsense|i|0\nbuiltin|push|2\nhold|q|0\n"
      "sense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|1\njunction|_|2\npulse|_|0\nhold|s|0\n"
      "pulse|_|0\nhold|i|0\njunction|_|3\nsense|i|0\nsense|q|0\nbuiltin|len|1\nthreshold_lt|_|0\n"
      "gate|_|4\nsense|s|0\nsense|q|0\nsense|i|0\nprobe|_|0\ncombine|_|0\nhold|s|0\nsense|i|0\n"
      "pulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|3\njunction|_|4\nsense|s|0\noutput|_|0\nend||0\n";
  Outcome r = run(text, true, true);
  EXPECT_EQ(r.out, "19999900000\n");
  EXPECT_EQ(r.status, 0);
}

namespace {

// k gates, each jumping over its own body to its own junction (as the compiler writes
// `gate s < -k then { s = s + 1; }`), then a loop of `rounds` rounds whose count it prints.
std::string gates_then_loop(int k, int rounds) {
  std::string t = "pulse|_|0\nhold|s|0\n";
  for (int i = 1; i <= k; i++) {
    std::string n = std::to_string(i);
    t += "sense|s|0\npulse|_|-" + n + "\nthreshold_lt|_|0\ngate|_|" + n +
         "\nsense|s|0\npulse|_|1\ncombine|_|0\nhold|s|0\njunction|_|" + n + "\n";
  }
  return t + "pulse|_|0\nhold|i|0\njunction|_|0.5\nsense|i|0\npulse|_|" +
         std::to_string(rounds) +
         "\nthreshold_lt|_|0\ngate|_|-0.5\nsense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\n"
         "route|_|0.5\njunction|_|-0.5\nsense|i|0\nsignal|_|0\n";
}

TEST(Jumps, ACellsJumpsCostItsLengthOnceWhateverTheyDo) {
  // In the main program, and in a task whose turns end at the loop's backward route.
  const std::string in_task = "block|main|0\npulse_str|w|0\npulse|_|0\nbuiltin|task_spawn|2\n"
                              "discard|_|0\nbuiltin|task_run_all|0\ndiscard|_|0\npulse|_|7\n"
                              "output|_|0\nend||0\nblock|w|0\n";
  for (bool task : {false, true}) {
    uint64_t looks[2];
    for (int r = 0; r < 2; r++) {
      int rounds = r ? 5000 : 5;
      std::string text = (task ? in_task : "block|main|0\n") + gates_then_loop(2000, rounds) +
                         (task ? "end||0\n" : "pulse|_|7\noutput|_|0\nend||0\n");
      size_t lines = (size_t)std::count(text.begin(), text.end(), '\n');
      hc_junction_looks = 0;
      Outcome o = run(text, true, true);
      EXPECT_EQ(o.out, std::to_string(rounds) + "\n7\n") << o.err;
      EXPECT_EQ(o.status, 0);
      looks[r] = hc_junction_looks;
      EXPECT_LE(looks[r], 5 * lines) << (task ? "task" : "main program");
    }
    EXPECT_EQ(looks[0], looks[1]) << "the loop's rounds cost no lookups";
  }
}

}  // namespace

namespace {

TEST(Dispatch, FindsTheLastCellOfTheNameElseOneDottedEnding) {
  // Each cell prints its own number. Cells named in the case, then main calling `call`.
  auto cell = [](const std::string& name, int no) {
    return "block|" + name + "|0\npulse|_|" + std::to_string(no) + "\noutput|_|0\nend||0\n";
  };
  // A program loaded while the machine runs: its cells are never the boot program's.
  const std::string later = "pulse_str|block%7Cf%7C0%0Ablock%7CR.m%7C0%0A|0\n"
                            "builtin|prog_load|1\ndiscard|_|0\n";
  struct { std::string cells, before, call, out; } cases[] = {
      {cell("f", 1) + cell("f", 2), "", "f", "2\n"},
      {cell("Circle.area", 1), "", "area", "1\n"},
      {cell("Circle.area", 1) + cell("Square.area", 2), "", "area", ""},
      {cell("Circle.area", 1) + cell("area", 2), "", "area", "2\n"},
      {cell("X.a.b", 1), "", "a.b", "1\n"},
      {cell("X.a.b", 1), "", "b", "1\n"},
      {cell("X.a.b", 1) + cell("Y.b", 2), "", "b", ""},
      {cell("X.a.b", 1) + cell("Y.b", 2), "", "a.b", "1\n"},
      {cell("R.", 1), "", "", "1\n"},
      {cell("f", 1), later, "f", "1\n"},
      {cell("f", 1), later, "m", ""},
      {cell("ab", 1), "", "b", ""},
  };
  for (auto& c : cases) {
    std::string text = c.cells + "block|main|0\n" + c.before + "dispatch|" +
                       (c.call.empty() ? "_" : c.call) + "|0\nsignal|_|0\npulse|_|0\noutput|_|0\n";
    Outcome o = run(text, true, true);
    SCOPED_TRACE(text);
    if (c.out.empty()) {
      EXPECT_EQ(o.err, "hc_exec: dispatch to unknown block '" + c.call + "'\n");
      EXPECT_EQ(o.status, 2);
    } else {
      EXPECT_EQ(o.out, c.out + "0\n");
      EXPECT_EQ(o.err, "");
    }
  }
}

}  // namespace
