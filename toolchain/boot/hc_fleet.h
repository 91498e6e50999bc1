// Fleets: many copies of one cell run side by side, tick after tick, talking by numbers that
// arrive at the next tick. The one-core run (bi_fleet.cpp) defines what a fleet prints and where
// it stops; hc_worker.cpp runs the same ticks on worker processes of the floor and gives the same
// bytes, the same message order and the same exit status.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hc_vm.h"

constexpr int FW_MAX = 64;                     // most workers one fleet is split over
constexpr double FLEET_CELLS_MAX = 1000000;
constexpr size_t FW_NAME_MAX = 256;            // a worker refuses a name this long or longer
constexpr const char* FW_ENTRY = "__vx_fleet_worker__";
// Tick counts above this stay on one core: past 2^53 a double tick no longer counts by ones, and
// the job head carries the count as an unsigned 64-bit number.
constexpr double FW_TICKS_MAX = 9007199254740992.0;

struct FleetBox {
  double* v;
  uint64_t n, cap;
};

struct Fleet {
  int on;
  int64_t owner;       // task index, -1 the main program
  uint64_t n, id, depth;
  double tick, ticks;
  FleetBox* boxes;
  uint64_t* qto;       // the tick's messages in the order sent; the arrays outlive every fleet
  double* qv;
  uint64_t qn, qcap;
  double started_ms;
};
extern Fleet g_fleet;

void fleet_release();
bool fleet_box_push(FleetBox* b, double x);  // false when memory runs out

// The worker decision's parts. fw_asked: the workers VEXTRAL_THREADS asks for, 0 none.
// fw_is_compiled_loop: the six operations after the fleet_step at `at` are the compiled loop.
// fw_eligible: nullptr when every cell of the boot program that the fleet's cell reaches uses only
// pure builtins, else the reason written into why (empty when the walk had no memory).
int fw_asked();
bool fw_is_compiled_loop(const Op* ops, size_t n, size_t at, const char* name);
const char* fw_eligible(Vm* vm, const char* name, char* why, size_t room);

// ---- worker processes (hc_worker.cpp) ----

enum : int { FW_FINISHED = 0, FW_STOPPED = 1, FW_NOSTART = 2 };

// Runs ticks start .. ticks-1 of the fleet on count workers from the inboxes as they stand.
// FW_STOPPED sets *status to the status the floor must end with.
int fw_run(const char* name, size_t namelen, uint64_t n, uint64_t start, uint64_t ticks, int count,
           FleetBox* boxes, int* status);

// The worker's own side: its job head, and the steps fleet_step hands over.
struct FwWorkerState {
  int on, finished;
  uint64_t lo, hi, n, start, ticks;
  char name[FW_NAME_MAX];
};
extern FwWorkerState g_fww;
void fw_worker_receive();    // the next tick batch into the inboxes of lo .. hi-1
void fw_worker_end_tick();   // the report of a finished tick

// Tests: the drive cell for a fleet name, the name escaped so the loader reads it back whole.
size_t fw_drive_cell(const char* name, size_t len, char* out, size_t room);
