// The loop's own runs (fused number runs, list reads, len and push) against the same operations
// run one by one: output, faults, status and copy statistics must agree, with sharing on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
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

Outcome run(const std::string& text, bool fuse, bool share, const char* entry = "main") {
  g_out.clear();
  g_err.clear();
  g_out_capture = [](const char* b, size_t n) { g_out.append(b, n); };
  g_err_capture = [](const char* b, size_t n) { g_err.append(b, n); };
  memset(&g_cs, 0, sizeof g_cs);
  hc_fuse_ops = fuse;
  g_share = share;
  std::string buf = text;
  int st = hc_run(buf.data(), buf.size(), "t.hc", entry);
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

namespace {

// Variables bound in another order than the cell's text: a body that binds them first in the
// text is skipped, or runs on a later round, in a callee, a recursion, a task or a restored
// picture. The loop must find them as the frame searched slot by slot finds them.

std::string lines(std::initializer_list<std::string> ls) {
  std::string t;
  for (const std::string& l : ls) t += l + "\n";
  return t;
}
// `name = x` for a number x.
std::string let_(const std::string& name, const std::string& x) {
  return "pulse|_|" + x + "\nhold|" + name + "|0\n";
}
// body, skipped: a gate on 0 jumps over it to its junction.
std::string skipped(const std::string& label, const std::string& body) {
  return "pulse|_|0\ngate|_|" + label + "\n" + body + "junction|_|" + label + "\n";
}
// n variables f0 ... bound one after the other.
std::string others(int n) {
  std::string t;
  for (int k = 0; k < n; k++) t += let_("f" + std::to_string(k), std::to_string(k));
  return t;
}
// `while i < rounds { body; i = i + 1; }` with labels a and b.
std::string loop(const std::string& a, const std::string& b, const std::string& rounds,
                 const std::string& body) {
  return "junction|_|" + a + "\nsense|i|0\npulse|_|" + rounds + "\nthreshold_lt|_|0\ngate|_|" + b +
         "\n" + body + "sense|i|0\npulse|_|1\ncombine|_|0\nhold|i|0\nroute|_|" + a +
         "\njunction|_|" + b + "\n";
}
// q, s, t, o, u, i: first bound in a skipped body, then after n other variables.
std::string vars_late(int n) {
  return skipped("90", let_("u", "0") + let_("o", "0") + let_("t", "0") + let_("s", "0") +
                           let_("q", "0") + let_("i", "0")) +
         others(n) +
         lines({"grow_list|_|0", "hold|q|0", "pulse_str||0", "hold|s|0", "pulse|_|0", "hold|t|0",
                "pulse_str|n|0", "pulse|_|0", "grow_organ|C|1", "hold|o|0", "pulse|_|0", "hold|u|0",
                "pulse|_|0", "hold|i|0"});
}
// One round's work on them: every way a variable is read and written.
const std::string kWork = lines({
    "sense|q|0", "sense|i|0", "builtin|push|2", "hold|q|0",                           // q = push(q, i)
    "sense|q|0", "pulse|_|0", "sense|i|0", "implant|_|0", "hold|q|0",                 // q[0] = i
    "sense|s|0", "pulse_str|x|0", "combine|_|0", "hold|s|0",                          // s = s + "x"
    "sense|t|0", "sense|i|0", "combine|_|0", "hold|t|0",                              // t = t + i
    "sense|o|0", "sense|i|0", "write_field|n|0", "hold|o|0",                          // o.n = i
    "sense|q|0", "pulse|_|0", "probe|_|0", "sense|q|0", "builtin|len|1", "combine|_|0",
    "hold|u|0",                                                                       // u = q[0] + len(q)
    "sense|q|0", "pulse_str|y|0", "builtin|push|2", "hold|q|0"});                    // q = push(q, "y")
const std::string kShow = lines({
    "sense|q|0", "builtin|len|1", "signal|_|0", "sense|q|0", "pulse|_|1", "probe|_|0", "signal|_|0",
    "sense|s|0", "builtin|len|1", "signal|_|0", "sense|t|0", "signal|_|0", "sense|o|0",
    "read_field|n|0", "signal|_|0", "sense|u|0", "signal|_|0"});
// r = q; q[1] = 9; o2 = o; o.n = -1: the other name keeps its value. Then q = push(r, i).
const std::string kAliases = lines({
    "sense|q|0", "hold|r|0", "sense|q|0", "pulse|_|1", "pulse|_|9", "implant|_|0", "hold|q|0",
    "sense|r|0", "pulse|_|1", "probe|_|0", "signal|_|0", "sense|q|0", "pulse|_|1", "probe|_|0",
    "signal|_|0", "sense|o|0", "hold|o2|0", "sense|o|0", "pulse|_|-1", "write_field|n|0", "hold|o|0",
    "sense|o2|0", "read_field|n|0", "signal|_|0", "sense|r|0", "sense|i|0", "builtin|push|2",
    "hold|q|0", "sense|q|0", "builtin|len|1", "sense|r|0", "builtin|len|1", "signal|_|0", "signal|_|0"});
const std::string kEnd = "pulse|_|0\noutput|_|0\nend||0\n";

Outcome run_indexed(const std::string& text, bool index, bool share, const char* entry = "main",
                    bool fuse = true) {
  hc_var_index = index;
  Outcome o = run(text, fuse, share, entry);
  hc_var_index = true;
  return o;
}

void expect_same(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(memcmp(&a.cs, &b.cs, sizeof a.cs), 0) << "copies made";
}

}  // namespace

TEST(Variables, FoundAsTheFrameSearchedSlotBySlotFindsThem) {
  // g(a): binds x and p in an order that depends on a; x is also the caller's.
  const std::string g = "block|g|0\nhold|a|0\n" +
      lines({"sense|a|0", "gate|_|1"}) + let_("p", "1") + let_("x", "100") + "junction|_|1\n" +
      lines({"sense|a|0", "pulse|_|0", "threshold_eq|_|0", "gate|_|2"}) + let_("x", "200") +
      let_("p", "2") + "junction|_|2\n" + lines({"sense|x|0", "sense|p|0", "combine|_|0", "output|_|0", "end||0"});
  // f(n, k): binds a and b in an order that depends on k, recurses with 1 - k, sums on return.
  const std::string f = "block|f|0\nhold|k|0\nhold|n|0\n" +
      lines({"sense|k|0", "gate|_|1", "sense|n|0", "hold|a|0", "sense|n|0", "pulse|_|2", "scale|_|0",
             "hold|b|0", "junction|_|1", "sense|k|0", "pulse|_|0", "threshold_eq|_|0", "gate|_|2",
             "sense|n|0", "pulse|_|3", "scale|_|0", "hold|b|0", "sense|n|0", "pulse|_|1", "combine|_|0",
             "hold|a|0", "junction|_|2", "pulse|_|0", "hold|r|0", "sense|n|0", "pulse|_|0",
             "threshold_gt|_|0", "gate|_|3", "sense|n|0", "pulse|_|1", "subtract|_|0", "pulse|_|1",
             "sense|k|0", "subtract|_|0", "dispatch|f|2", "hold|r|0", "junction|_|3", "sense|a|0",
             "signal|_|0", "sense|a|0", "sense|b|0", "combine|_|0", "sense|r|0", "combine|_|0",
             "output|_|0", "end||0"});
  // A task's cell: the late variables and the work, over turns that end inside the loop.
  const std::string w = "block|w|0\nhold|z|0\n" + vars_late(30) + loop("3", "4", "1500", kWork) +
                        kShow + kAliases + kEnd;
  struct Case { const char* what; std::string text; } cases[] = {
      {"first bound in a skipped body, then after others",
       "block|main|0\n" + vars_late(40) + loop("1", "2", "40", kWork) + kShow + kAliases + kEnd},
      {"first bound on a later round",
       "block|main|0\n" + let_("i", "0") + others(5) +
           loop("1", "2", "6",
                lines({"sense|i|0", "pulse|_|3", "threshold_eq|_|0", "gate|_|5", "sense|i|0",
                       "hold|y|0", "grow_list|_|0", "hold|zq|0", "junction|_|5", "sense|i|0",
                       "pulse|_|3", "threshold_gt|_|0", "gate|_|6", "sense|y|0", "sense|i|0",
                       "combine|_|0", "hold|y|0", "sense|zq|0", "sense|y|0", "builtin|push|2",
                       "hold|zq|0", "junction|_|6"})) +
           lines({"sense|y|0", "signal|_|0", "sense|zq|0", "builtin|len|1", "signal|_|0"}) + kEnd},
      {"a callee binding the caller's names in either order",
       g + "block|main|0\n" + others(7) +
           lines({"pulse|_|1", "dispatch|g|1", "signal|_|0", "pulse|_|0", "dispatch|g|1", "signal|_|0"}) +
           let_("p", "5") + let_("x", "6") +
           lines({"pulse|_|1", "dispatch|g|1", "signal|_|0", "pulse|_|0", "dispatch|g|1", "signal|_|0",
                  "sense|x|0", "sense|p|0", "subtract|_|0", "signal|_|0"}) + kEnd},
      {"a callee reading a name only its caller binds",
       "block|h|0\nsense|w|0\noutput|_|0\nend||0\nblock|main|0\n" + let_("w", "1") +
           "dispatch|h|0\nsignal|_|0\n" + kEnd},
      // Both arguments borrow the caller's q; r, stored into after the write, holds a number:
      // the alias count is the other argument's alone (g: q[0] = 7, h: a push onto q).
      {"a callee writing a list its caller lends it twice",
       "block|g|0\n" + let_("r", "1") +
           lines({"pulse|_|0", "pulse|_|7", "implant|_|0", "hold|r|0", "discard|_|0", "sense|r|0",
                  "builtin|len|1", "output|_|0", "end||0", "block|h|0"}) + let_("r", "1") +
           lines({"pulse|_|5", "builtin|push|2", "hold|r|0", "discard|_|0", "sense|r|0", "builtin|len|1",
                  "output|_|0", "end||0", "block|main|0", "pulse|_|1", "grow_list|_|1", "hold|q|0"}) +
           others(3) +
           lines({"sense|q|0", "sense|q|0", "dispatch|g|2", "signal|_|0", "sense|q|0", "sense|q|0",
                  "dispatch|h|2", "signal|_|0", "sense|q|0", "pulse|_|0", "probe|_|0", "signal|_|0",
                  "sense|q|0", "builtin|len|1", "signal|_|0"}) + kEnd},
      {"recursion, each level binding in the other order",
       f + "block|main|0\n" + let_("a", "-1") + lines({"pulse|_|9", "pulse|_|1", "dispatch|f|2",
                                                      "signal|_|0", "sense|a|0", "signal|_|0"}) + kEnd},
      {"tasks whose turns end inside the loop",
       w + "block|main|0\n" +
           lines({"pulse_str|w|0", "pulse|_|0", "pulse|_|1", "builtin|task_spawn|3", "discard|_|0",
                  "pulse_str|w|0", "pulse|_|1200", "pulse|_|2", "builtin|task_spawn|3", "discard|_|0",
                  "builtin|task_run_all|0", "discard|_|0", "pulse|_|1", "builtin|task_steps|1",
                  "signal|_|0", "pulse|_|2", "builtin|task_steps|1", "signal|_|0",
                  "builtin|now_ticks|0", "signal|_|0"}) + kEnd},
  };
  for (const Case& c : cases)
    for (bool share : {true, false})
      for (bool fuse : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (share ? "" : " (HC_NOSHARE)") + (fuse ? "" : " (one by one)"));
        Outcome on = run_indexed(c.text, true, share, "main", fuse);
        Outcome off = run_indexed(c.text, false, share, "main", fuse);
        expect_same(on, off);
        EXPECT_NE(on.out + on.err, "");
      }
}

TEST(Variables, ARestoredPictureFindsThemAsTheSearchedFrameDoes) {
  // The worker sleeps inside nap, which binds two of its caller's names (x after q, the caller
  // q after x); the picture is taken then, and a fresh floor restores it and runs on.
  const std::string path = testing::TempDir() + "vx_vars_picture.txt";
  const std::string nap = "block|nap|0\nhold|x|0\n" + let_("q", "7") + let_("x2", "1") +
                          lines({"pulse|_|5", "builtin|sleep_ticks|1", "discard|_|0", "sense|x|0",
                                 "sense|q|0", "combine|_|0", "output|_|0", "end||0"});
  const std::string wk = "block|wk|0\n" + skipped("80", let_("x", "0")) + vars_late(20) + let_("x", "3") +
                         loop("1", "2", "4", kWork + "sense|i|0\ndispatch|nap|1\nsense|x|0\ncombine|_|0\nhold|x|0\n" +
                                                 kShow + "sense|x|0\nsignal|_|0\n") +
                         kAliases + kEnd;
  const std::string take = "block|take|0\n" +
      lines({"pulse_str|wk|0", "pulse|_|0", "builtin|task_spawn|2", "discard|_|0", "pulse|_|7",
             "builtin|sleep_ticks|1", "discard|_|0", "pulse_str|" + path + "|0", "pulse|_|1", "pulse_str|m|0",
             "builtin|img_take|2", "builtin|write_file|2", "discard|_|0", "pulse_str|taken|0",
             "signal|_|0"}) + kEnd;
  const std::string give = "block|give|0\n" +
      lines({"builtin|img_progs|0", "pulse_str|" + path + "|0", "builtin|read_file|1", "pulse|_|1",
             "builtin|img_restore|3", "signal|_|0"}) + kEnd;
  auto main_of = [](const char* name, const char* cell) {
    return "block|" + std::string(name) + "|0\npulse_str|" + cell +
           "|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\nbuiltin|task_run_all|0\ndiscard|_|0\n" + kEnd;
  };
  // A picture whose frames are out of order (the worker's, 0 and 27, made 28 and 27): refused,
  // as a drop of the top frame would bring back slots the frame had released.
  const std::string bad_path = path + ".bad";
  const std::string bad = "block|bad|0\n" +
      lines({"builtin|img_progs|0", "pulse_str|" + bad_path + "|0", "builtin|read_file|1", "pulse|_|1",
             "builtin|img_restore|3", "signal|_|0", "builtin|prog_error|0", "signal|_|0"}) + kEnd;
  const std::string text = nap + wk + take + give + bad + main_of("main_take", "take") +
                           main_of("main_give", "give") + main_of("main_bad", "bad");
  Outcome took[2], gave[2];
  for (bool index : {true, false}) {
    took[index] = run_indexed(text, index, true, "main_take");
    gave[index] = run_indexed(text, index, true, "main_give");
  }
  SCOPED_TRACE(took[1].out + took[1].err + "--\n" + gave[1].out + gave[1].err);
  expect_same(took[1], took[0]);
  expect_same(gave[1], gave[0]);
  EXPECT_EQ(gave[1].status, 0);
  // The restored worker prints what the one that was not stopped printed after the picture.
  size_t at = took[1].out.find("taken\n");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(gave[1].out.substr(0, 2), "m\n");
  EXPECT_EQ(gave[1].out.substr(2), took[1].out.substr(at + 6));

  std::ifstream in(path);
  std::string pic((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string frames = "T0;S2:wk0;0;i0;i3;0;0;0;1;i12;0;8;1;0;27;";  // ... pc, depth, frames
  size_t f = pic.find(frames);
  ASSERT_NE(f, std::string::npos) << pic;
  pic.replace(f + frames.size() - 5, 1, "28");
  std::ofstream(bad_path) << pic;
  Outcome refused = run(text, true, true, "main_bad");
  EXPECT_EQ(refused.out, "\na task's frames do not fit its variables\n0\n") << refused.err;
  remove(path.c_str());
  remove(bad_path.c_str());
}

TEST(Variables, WorkPerRoundAndPerVariableDoesNotGrowWithTheCellsVariables) {
  // Slots looked at, with n and 4n variables in the cell: per round of a loop whose work reads
  // and writes (push, an item, an append, a field) variables bound after n others out of text
  // order; per variable bound by calls to a cell that binds n in text order.
  struct Case {
    const char* what;
    std::string (*text)(int n, int units);
    int (*units_of)(int n, int units);
  } cases[] = {
      {"rounds of a loop after n variables",
       [](int n, int rounds) {
         return "block|main|0\n" + vars_late(n) + loop("1", "2", std::to_string(rounds), kWork) + kShow + kEnd;
       },
       [](int, int rounds) { return rounds; }},
      {"variables bound by calls to a cell of n variables",
       [](int n, int calls) {
         return "block|g|0\n" + others(n) + kEnd + "block|main|0\n" + let_("i", "0") +
                loop("1", "2", std::to_string(calls), "dispatch|g|0\ndiscard|_|0\n") + kEnd;
       },
       [](int n, int calls) { return n * calls; }},
  };
  for (const Case& c : cases) {
    uint64_t per_unit[2];
    for (int k = 0; k < 2; k++) {
      int n = k ? 200 : 50;
      uint64_t looks[2];
      for (int u = 0; u < 2; u++) {
        uint64_t before = hc_slot_looks;
        Outcome o = run(c.text(n, 500 * (u + 1)), true, true);
        EXPECT_EQ(o.status, 0) << c.what << ": " << o.err;
        looks[u] = hc_slot_looks - before;
      }
      per_unit[k] = (looks[1] - looks[0]) / (uint64_t)(c.units_of(n, 1000) - c.units_of(n, 500));
    }
    EXPECT_EQ(per_unit[1], per_unit[0]) << c.what << ": slots looked at each, with 200 against 50";
  }
}
