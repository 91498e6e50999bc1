// Family `wasm`: the table of live WebAssembly instances, each owned by the task that made it.
// The task table gives an ended task's instances back through wasm_task_ended, and a run's end
// frees every instance through wasm_reset.
#pragma once
#include <cstdint>

constexpr int WA_INST = 8;  // instances live at once

// Frees the instances that task number `task` (index + 1) made; the main program's (0) stay.
void wasm_task_ended(uint64_t task);
// Frees every instance and clears the refusal text (a new run starts with none).
void wasm_reset();
// How many instances the table holds (tests).
int wasm_live();
