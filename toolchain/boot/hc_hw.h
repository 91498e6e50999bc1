// Hardware grants, simulated interrupt lines and DMA buffers on a floor that runs on a host and
// has no hardware. Drivers run as tasks: a task may touch only what it was granted at its spawn,
// and only init (the first task) and the main program may grant. Ports and device memory are
// refused by name, the PCI bus is empty, interrupts are raised by programs, DMA buffers come from
// a fixed pool of the floor's own with made-up bus addresses.
#pragma once
#include <cstdint>

#include "hc_vm.h"

constexpr int HW_PENDING_MAX = 32;
constexpr int HW_LINES = 32;
constexpr int HW_STORM_LOG = 8;
constexpr int HW_RANGES = 8;
constexpr int HW_PCI = 4;
constexpr int DMA_SLOTS = 64;
constexpr uint32_t DMA_POOL_BYTES = 33554432;
constexpr uint32_t DMA_PAGE = 4096;
constexpr double DMA_BUS_BASE = 268435456;

struct HwRange { uint32_t lo, hi; };  // lo .. hi - 1

// The grants of one task, fixed at its spawn.
struct HwGrants {
  int32_t trusted;
  HwRange gport[HW_RANGES]; int32_t ngport;
  HwRange gmmio[HW_RANGES]; int32_t ngmmio;
  uint32_t gline;             // bit n: interrupt line n
  uint32_t gpci[HW_PCI]; int32_t ngpci;  // bus << 16 | slot << 8 | function
  int32_t gdma, gmsi;
  int32_t gcur;               // index in gpci the task's buffers and vectors are for
};

struct HwPending { int32_t kind; double a, b; };

struct DmaBuf {
  uint32_t off, size;
  double handle;
  uint64_t owner;             // task number, 0 the main program
  int32_t live, mapped;
  uint32_t iova, bus, devfn;
};

// What the scheduler tells the hardware builtins. Unset while no scheduler is linked: then no
// task is live and irq_recv never waits.
struct HwSched {
  bool (*live)(uint64_t task);                        // the number names a live task
  int (*irq_block)(Vm* vm, int line, double deadline);  // the running task waits (kind 5)
};
extern HwSched g_hw_sched;

// Gives the pending grants to the new task numbered task (init when first).
void hw_apply(uint64_t task, int first);
// Grant records carried over by the table's growths, in all (tests: linear in the tasks).
extern uint64_t hw_grant_moves;
// Reports the storms raised since it last ran; the scheduler calls it when a task leaves a turn.
void hw_storm_service();
// A waiting irq_recv: whether its line is pending, and the answer it gets when it runs again.
bool hw_irq_pending(int line);
double hw_irq_wake(int line);
// The grants of a task number (nullptr for 0 or a number never spawned).
HwGrants* hw_grants(uint64_t task);

bool hw_in(const HwRange* r, int n, uint32_t lo, uint32_t len);
DmaBuf* dma_find(double handle, uint64_t owner);
double dma_bus_addr(const DmaBuf* b);
double dma_alloc(double bytes, uint64_t owner, int hasdev, uint32_t bus, uint32_t devfn);
void dma_drop(DmaBuf* b);
int dma_reclaim_owner(uint64_t owner);
double dma_used_bytes();

// Forgets every table (tests run many programs in one process).
void hw_reset();
