// The wasm_ instances that tasks make are freed when the task ends, however it ends, before any
// later wasm_new could sweep them; the main program's stay until the run's end. (The golden cases
// under tests/golden/wasm show the builtins' answers; this shows the memory goes back.)
#include <gtest/gtest.h>

#include <string>

#include "bi_wasm.h"
#include "hc_out.h"
#include "hc_vm.h"

namespace {

// (module (func (export "_start"))) as wat2wasm writes it.
const char* kEmptyModule = "0061736d0100000001040160000003020100070a01065f737461727400000a040102000b";

// A cell that makes an instance, prints its handle, and then runs `tail`.
std::string maker(const char* name, const std::string& tail) {
  return std::string("block|") + name + "|0\npulse_str|" + kEmptyModule +
         "|0\nbuiltin|str_unhex|1\npulse_str|in|0\nbuiltin|wasm_new|2\nsignal|_|0\n" + tail;
}

struct Outcome {
  std::string out, err;
  int status, live_after_run;
};

std::string g_out, g_err;

Outcome run(const std::string& text) {
  g_out.clear();
  g_err.clear();
  g_out_capture = [](const char* b, size_t n) { g_out.append(b, n); };
  g_err_capture = [](const char* b, size_t n) { g_err.append(b, n); };
  std::string buf = text;
  int st = hc_run(buf.data(), buf.size(), "t.hc", "main");
  int live = wasm_live();
  hc_run_free();
  g_out_capture = nullptr;
  g_err_capture = nullptr;
  return {g_out, g_err, st, live};
}

}  // namespace

TEST(WasmInstances, GoWithTheirTaskHoweverItEnds) {
  // Each yields once first, so all three hold an instance at the same time.
  const std::string yield = "builtin|task_yield|0\ndiscard|_|0\n";
  const std::string answer = yield + "pulse|_|0\noutput|_|0\nend||0\n";
  const std::string faults = yield + "pulse_str|gives up|0\nbuiltin|fail|1\nend||0\n";
  const std::string spins = "junction|_|1\nbuiltin|task_yield|0\ndiscard|_|0\nroute|_|1\nend||0\n";
  // main makes one of its own, spawns the three makers and a task that kills the spinner (task 3).
  std::string p = maker("answers", answer) + maker("faults", faults) + maker("spins", spins) +
                  "block|killer|0\nbuiltin|task_yield|0\ndiscard|_|0\npulse|_|3\nbuiltin|task_kill|1\n"
                  "discard|_|0\npulse|_|0\noutput|_|0\nend||0\n" +
                  maker("main", "");
  for (const char* c : {"answers", "faults", "spins", "killer"})
    p += std::string("pulse_str|") + c + "|0\npulse|_|0\nbuiltin|task_spawn|2\ndiscard|_|0\n";
  p += "builtin|task_run_all|0\ndiscard|_|0\npulse|_|0\noutput|_|0\nend||0\n";
  Outcome r = run(p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n2\n3\n4\n0\n");
  // No wasm_new ran after the tasks ended: only their ends can have freed theirs.
  EXPECT_EQ(r.live_after_run, 1);  // the main program's
  EXPECT_EQ(wasm_live(), 0);       // and the run's end frees that one too
}
