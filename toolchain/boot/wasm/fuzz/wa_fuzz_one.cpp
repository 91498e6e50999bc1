// One fuzz input: load the bytes as a module, and when they load, run the program for a bounded
// number of steps with a file and some input handed in, then call each defined function with
// zero arguments under the same bound. Shared by the libFuzzer target and the replay test.
#include <cstdint>
#include <cstring>

#include "wa.h"

int wa_fuzz_one(const uint8_t* data, size_t size) {
  constexpr uint64_t kSteps = 20000;
  Wa w{};
  if (wa_init(&w, data, size, "input line\n", 11) == 0 && wa_load_module(&w) == 0) {
    wa_putfile(&w, "in.txt", "abc", 3);
    w.maxsteps = kSteps;
    if (w.entry >= 0) {
      while (wa_step(&w, 997) == 1) {
      }
    }
    uint64_t zeros[WA_MAXPARAMS] = {};
    for (uint32_t f = w.nimp; f < w.nfunc && f < w.nimp + 8; f++) {
      if (w.r.started) break;  // a run paused for an event still holds the stacks
      w.err[0] = 0;
      w.exited = 0;
      w.maxsteps = w.steps + kSteps;
      wa_call(&w, f, zeros, w.types[w.ftype[f]].np);
    }
  }
  wa_free(&w);
  return 0;
}
