// Hardware builtins on the hosted floor: grants, simulated interrupt lines, message vectors and
// DMA buffers, as one table of calls made by the main program and by tasks in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bi_test_util.h"
#include "hc_hw.h"
#include "hc_prog.h"

namespace {

// Tasks of the table: numbers 1.. are live unless listed dead.
std::vector<uint64_t> g_dead;
bool task_live(uint64_t t) {
  for (uint64_t d : g_dead)
    if (d == t) return false;
  return true;
}
int g_blocked_line = -1;
double g_blocked_ticks;
int block_irq(Vm* vm, int line, double ticks) {
  g_blocked_line = line;
  g_blocked_ticks = ticks;
  return hc_push(vm, v_float(-7));  // what the stand-in scheduler answers
}

// Calls a builtin as task number `task` (0 the main program) and answers like eval().
std::string as_task(uint64_t task, const char* name, std::vector<Arg> args) {
  BiCall r = call_bi_as((int)task - 1, false, name, std::move(args));
  if (r.rc == HC_GO && r.sp_left != 1) return cat("<stack ", std::to_string(r.sp_left), ">");
  return said(r);
}

struct Step {
  uint64_t task;      // 0 the main program
  const char* name;   // a builtin, or "spawn" (task number, first), "storms", "dies" (task), "reset"
  std::vector<Arg> args;
  std::string want;
};

void run_steps(std::vector<Step> steps) {
  hw_reset();
  g_dead.clear();
  g_hw_sched = HwSched{task_live, block_irq};
  int i = 0;
  for (Step& s : steps) {
    std::string got;
    std::string what = cat("step ", std::to_string(i++), " ", s.name);
    if (std::string(s.name) == "spawn") {
      hw_apply((uint64_t)s.args[0].v.f, (int)s.args[1].v.f);
      got = "";
    } else if (std::string(s.name) == "storms") {
      g_test_err.clear();
      g_err_capture = [](const char* b, size_t n) { g_test_err.append(b, n); };
      hw_storm_service();
      g_err_capture = nullptr;
      got = g_test_err;
    } else if (std::string(s.name) == "reset") {
      hw_reset();
      g_dead.clear();
      got = "";
    } else if (std::string(s.name) == "dies") {
      g_dead.push_back((uint64_t)s.args[0].v.f);
      got = "";
    } else {
      got = as_task(s.task, s.name, std::move(s.args));
    }
    EXPECT_EQ(got, s.want) << what;
  }
  g_hw_sched = HwSched{};
  hw_reset();
}

const std::string NOT_MINE = "<stop 2: hc_exec: dma_size: not a buffer this task owns\n>";

// Each section is made afresh for its run: a step hands its arguments over to the call.
std::vector<Step> dma_steps() {
  return {
      // Handles: generation x 64 + record + 1.
      {0, "dma_alloc", {4096}, "65"},
      {0, "dma_alloc", {4096}, "130"},
      {0, "dma_free", {65}, "1"},
      {0, "dma_alloc", {4096}, "193"},
      {0, "dma_size", {65}, NOT_MINE},
      {0, "dma_free", {130}, "1"},
      {0, "dma_free", {193}, "1"},
      // Sizes round up to pages; out of range answers 0.
      {0, "dma_alloc", {1}, "257"},
      {0, "dma_size", {257}, "4096"},
      {0, "dma_alloc", {4097}, "322"},
      {0, "dma_size", {322}, "8192"},
      {0, "dma_alloc", {0}, "0"},
      {0, "dma_alloc", {33554433}, "0"},
      {0, "dma_alloc", {NAN}, "0"},
      {0, "dma_alloc", {-INFINITY}, "0"},
      {0, "dma_used", {}, "12288"},
      {0, "dma_reclaim", {0}, "2"},
      {0, "dma_used", {}, "0"},
      {0, "dma_alloc", {33554432}, "385"},
      {0, "dma_alloc", {1}, "0"},
      {0, "dma_free", {385}, "1"},
      // First fit: pages at 0, 4096 and 8192; free the middle one.
      {0, "dma_alloc", {4096}, "449"},
      {0, "dma_alloc", {4096}, "514"},
      {0, "dma_alloc", {4096}, "579"},
      {0, "dma_free", {514}, "1"},
      {0, "dma_alloc", {4096}, "642"},
      {0, "dma_bus", {642}, "268439552"},
      {0, "dma_alloc", {8192}, "708"},
      {0, "dma_bus", {708}, "268447744"},
      // Words and bytes at the edges of a 4096-byte buffer.
      {0, "dma_put32", {449, 4092, 4294967295.0}, "nil"},
      {0, "dma_get32", {449, 4092}, "4294967295"},
      {0, "dma_get32", {449, 4093}, "<stop 2: hc_exec: dma_get32: offset outside the buffer\n>"},
      {0, "dma_get", {449, -1}, "<stop 2: hc_exec: dma_get: offset outside the buffer\n>"},
      {0, "dma_get", {449, 0.5}, "<stop 2: hc_exec: dma_get: offset outside the buffer\n>"},
      {0, "dma_put", {449, 0, 256}, "<stop 2: hc_exec: dma_put: value out of range\n>"},
      {0, "dma_put32", {449, 0, NAN}, "<stop 2: hc_exec: dma_put32: value out of range\n>"},
      {0, "dma_put32", {449, 0, 0x01020304}, "nil"},
      {0, "dma_get", {449, 0}, "4"},
      {0, "dma_read", {449, 0, 4}, "\"\\x04\\x03\\x02\\x01\""},
      {0, "dma_write", {449, 4094, "ab"}, "nil"},
      {0, "dma_gets", {449, 4094, 2}, "\"ab\""},
      {0, "dma_write", {449, 4095, "ab"},
       "<stop 2: hc_exec: dma_write: offset or length outside the buffer\n>"},
      {0, "dma_write", {449, 0, 5},
       "<stop 2: hc_exec: dma_write: offset or length outside the buffer\n>"},
      {0, "dma_puts", {449, 0, 5}, "nil"},
      {0, "dma_puts", {449, 4095, "ab"}, "<stop 2: hc_exec: dma_puts: outside the buffer\n>"},
      {0, "dma_gets", {449, 0, INFINITY}, "<stop 2: hc_exec: dma_gets: outside the buffer\n>"},
      {0, "dma_read", {449, NAN, 1},
       "<stop 2: hc_exec: dma_read: offset or length outside the buffer\n>"},
      // A freed buffer reads as zeros when its pages come back.
      {0, "dma_free", {449}, "1"},
      {0, "dma_alloc", {4096}, "769"},
      {0, "dma_get32", {769, 4092}, "0"},
      // Owners: the main program's buffers are not a task's, and the other way round.
      {0, "spawn", {1, 1}, ""},
      {0, "spawn", {2, 0}, ""},
      {1, "dma_size", {769}, "<stop 2: hc_exec: dma_size: not a buffer this task owns\n>"},
      {1, "dma_alloc", {4096}, "837"},
      {0, "dma_get", {837, 0}, "<stop 2: hc_exec: dma_get: not a buffer this task owns\n>"},
      {2, "dma_alloc", {1}, "<stop 2: hc_exec: dma_alloc: this task has no grant for DMA buffers\n>"},
      {2, "dma_reclaim", {1}, "<stop 2: hc_exec: dma_reclaim: only init may do that\n>"},
      {0, "dies", {1}, ""},
      {0, "dma_used", {}, "24576"},  // an ended task's buffers stay until reclaimed
      {0, "dma_reclaim", {1}, "1"},
      {0, "dma_reclaim", {INFINITY}, "0"},
      {0, "dma_reclaim", {NAN}, "4"},  // NaN names the main program (0)
  };
}

std::vector<Step> line_steps() {
  return {
      // The main program and init may grant; 32 grants wait at most.
      {0, "grant_next", {3, 5, 0}, "nil"},
      {0, "grant_next", {6, 0, 0}, "nil"},
      {0, "spawn", {1, 1}, ""},  // init: trusted, and given line 5 and MSI
      {1, "grant_next", {3, 5, 0}, "nil"},
      {1, "grant_next", {6, 0, 0}, "nil"},
      {1, "grant_next", {4, 0x10200, 0}, "nil"},  // bus 1, slot 2, function 0
      {1, "grant_next", {NAN, NAN, INFINITY}, "nil"},
      {0, "spawn", {2, 0}, ""},  // line 5, MSI, PCI 1:2.0
      {2, "grant_next", {5, 0, 0}, "<stop 2: hc_exec: grant_next: only init may grant\n>"},
      {0, "spawn", {3, 0}, ""},  // nothing pending: nothing granted
      // PCI: nobody answers; a task needs its device granted.
      {0, "pci_read", {0, 0, 0, 0}, "4294967295"},
      {0, "pci_read", {0, 0, 0, 2},
       "<stop 2: hc_exec: pci_read wants bus 0..255, slot 0..31, function 0..7 and a 4-byte aligned "
       "offset 0..252\n>"},
      {0, "pci_write", {0, 32, 0, 0, 1},
       "<stop 2: hc_exec: pci_write wants bus 0..255, slot 0..31, function 0..7 and a 4-byte aligned "
       "offset 0..252\n>"},
      {0, "pci_write", {0, 0, 0, 0, -1}, "<stop 2: hc_exec: pci_write wants a value in [0, 4294967295]\n>"},
      {2, "pci_read", {1, 2, 0, 4}, "4294967295"},
      {3, "pci_read", {1, 2, 0, 4},
       "<stop 2: hc_exec: pci_read: this task has no grant for PCI device bus 1 slot 2 function 0\n>"},
      {2, "hw_use", {1, 2, 0}, "nil"},
      {0, "hw_use", {1, 2, 0}, "<stop 2: hc_exec: hw_use: this task has no grant for that PCI device\n>"},
      {3, "hw_use", {1, 2, 0}, "<stop 2: hc_exec: hw_use: this task has no grant for that PCI device\n>"},
      {1, "hw_use", {9, 9, 9}, "nil"},
      {2, "hw_use", {NAN, INFINITY, -INFINITY},
       "<stop 2: hc_exec: hw_use: this task has no grant for that PCI device\n>"},
      // Legacy lines: 0-2, 12 and above 15 are never given; init holds 5 while it lives.
      {1, "irq_claim", {1}, "0"},
      {1, "irq_claim", {12}, "0"},
      {1, "irq_claim", {16}, "0"},
      {0, "irq_claim", {5}, "0"},
      {1, "irq_claim", {5}, "1"},
      {1, "irq_claim", {5}, "1"},
      {2, "irq_claim", {5}, "0"},
      {3, "irq_claim", {5}, "<stop 2: hc_exec: irq_claim: this task has no grant for line 5\n>"},
      {1, "irq_claim", {32}, "<stop 2: hc_exec: irq_claim wants a line in [0, 31]\n>"},
      {1, "irq_stat", {NAN}, "<stop 2: hc_exec: irq_stat wants a line in [0, 31]\n>"},
      // Raised twice, taken at once.
      {3, "irq_raise", {5}, "nil"},
      {0, "irq_raise", {5}, "nil"},
      {1, "irq_recv", {5, 0}, "1"},
      {1, "irq_recv", {5, 0}, "0"},
      {2, "irq_stat", {5}, "2"},
      {2, "irq_recv", {5, 0}, "<stop 2: hc_exec: irq_recv: this task does not hold line 5\n>"},
      {0, "irq_done", {5}, "<stop 2: hc_exec: irq_done: this task does not hold line 5\n>"},
      {1, "irq_done", {5}, "nil"},
      // Nothing pending and ticks to wait: the task blocks on the line (the stand-in answers -7).
      {1, "irq_recv", {5, 10}, "-7"},
      {0, "dies", {1}, ""},
      {2, "irq_claim", {5}, "1"},  // its holder has ended
      {2, "irq_drop", {5}, "nil"},
      {2, "irq_drop", {5}, "<stop 2: hc_exec: irq_drop: this task does not hold line 5\n>"},
      // Message vectors.
      {0, "msi_alloc", {}, "0"},
      {3, "msi_alloc", {},
       "<stop 2: hc_exec: msi_alloc: this task has no grant for message-signalled interrupts\n>"},
      {2, "msi_alloc", {}, "16"},
      {2, "msi_alloc", {}, "17"},
      {2, "msi_data", {17}, "65"},
      {2, "msi_address", {16}, "4276092928"},
      {3, "msi_address", {16}, "<stop 2: hc_exec: msi_address: this task does not hold message vector 16\n>"},
      {2, "msi_data", {5}, "<stop 2: hc_exec: msi_data: this task does not hold message vector 5\n>"},
      // Storms: reported when a task leaves its turn, from the holder's current PCI function.
      {2, "irq_claim", {7}, "<stop 2: hc_exec: irq_claim: this task has no grant for line 7\n>"},
      {0, "irq_flood", {16, 2000}, "nil"},
      {0, "irq_flood", {7, 1000}, "nil"},
      {0, "storms", {}, "hc_exec: interrupt storm on line 16: its device is cut off\n"},
      {0, "irq_flood", {7, 2000}, "nil"},
      {0, "irq_flood", {7, 2000}, "nil"},
      {0, "irq_flood", {NAN, INFINITY}, "nil"},
      {0, "storms", {}, "hc_exec: interrupt storm on line 7: its device is cut off\n"},
      {0, "storms", {}, ""},
      {2, "irq_storm_pop", {}, "<stop 2: hc_exec: irq_storm_pop: only init may do that\n>"},
      {0, "irq_storm_pop", {}, "[16, 272]"},  // bus 1 slot 2 function 0
      {0, "irq_storm_pop", {}, "[7, 65535]"},
      {0, "irq_storm_pop", {}, "[]"},
      {0, "spawn", {4, 0}, ""},
  };
}

const std::string BARE = "needs bare metal (HC_BAREMETAL_HW); this executor has no hardware\n>";
std::vector<Step> named_steps() {
  return {
      {0, "port_in", {96}, cat("<stop 2: hc_exec: builtin 'port_in' ", BARE)},
      {0, "mmio_write32", {0, 0}, cat("<stop 2: hc_exec: builtin 'mmio_write32' ", BARE)},
      {0, "irq_wait", {}, cat("<stop 2: hc_exec: builtin 'irq_wait' ", BARE)},
      {0, "spawn", {1, 1}, ""},
      {0, "spawn", {2, 0}, ""},
      {1, "iommu_enable", {}, "0"},
      {2, "iommu_on", {}, "0"},
      {2, "iommu_status", {}, "<stop 2: hc_exec: iommu_status: only init may do that\n>"},
      {0, "iommu_fault", {}, "[]"},
      {0, "acpi_count", {}, "0"},
      {1, "acpi_sig", {0}, "\"\""},
      {0, "acpi_read", {0, 0, 4}, "-1"},
      {2, "acpi_len", {0}, "<stop 2: hc_exec: acpi_len: only init may read the firmware tables\n>"},
      {0, "machine_power", {1}, "-1"},
      {2, "machine_power", {1}, "<stop 2: hc_exec: machine_power: only init may do that\n>"},
  };
}

// The edge cases of DMA buffers, interrupt lines, message vectors and grants, as one table in
// sections (each begins with a reset).
TEST(Hardware, EdgeCases) {
  std::vector<Step> steps = dma_steps();
  steps.push_back({0, "reset", {}, ""});
  for (Step& x : line_steps()) steps.push_back(x);
  steps.push_back({0, "reset", {}, ""});
  for (Step& x : named_steps()) steps.push_back(x);
  steps.push_back({0, "reset", {}, ""});
  // Grants wait for the next spawn, 32 at most.
  for (int i = 0; i < 32; i++) steps.push_back({0, "grant_next", {1, 96, 4}, "nil"});
  steps.push_back({0, "grant_next", {1, 96, 4},
                   "<stop 2: hc_exec: grant_next: too many grants waiting for a spawn\n>"});
  steps.push_back({0, "spawn", {1, 1}, ""});
  steps.push_back({0, "grant_next", {1, 96, 4}, "nil"});
  run_steps(steps);
}

TEST(Hardware, GrantRangesWrapAndSaturate) {
  hw_reset();
  for (double a : std::initializer_list<double>{1.0, 4294967295.0, NAN, INFINITY, -1.0}) {
    EXPECT_EQ(as_task(0, "grant_next", {1, a, 2}), "nil");
  }
  EXPECT_EQ(as_task(0, "grant_next", {3, 40, 0}), "nil");  // no line 40: skipped
  hw_apply(1, 0);
  HwGrants* g = hw_grants(1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->trusted, 0);
  EXPECT_EQ(g->gline, 0u);
  ASSERT_EQ(g->ngport, 5);
  EXPECT_EQ(g->gport[0].lo, 1u);
  EXPECT_EQ(g->gport[0].hi, 3u);
  EXPECT_EQ(g->gport[1].hi, 1u);           // wraps at 2^32
  EXPECT_EQ(g->gport[2].lo, 0u);           // NaN
  EXPECT_EQ(g->gport[3].lo, 4294967295u);  // saturated, then held in 32 bits
  EXPECT_EQ(g->gport[4].lo, 4294967295u);
  EXPECT_TRUE(hw_in(g->gport, g->ngport, 1, 2));
  EXPECT_FALSE(hw_in(g->gport, 1, 2, 2));
  hw_reset();
}

// Through the scheduler: init gets every grant, a second task the grants waiting at its spawn; a
// task waiting in irq_recv wakes when another raises the line, or with 0 when its ticks pass; a
// flood is reported when a task leaves its turn.
TEST(Hardware, LinesAndGrantsThroughTheScheduler) {
  HcRun r = run_hc(hc({
      "block|init|0", num(5), "builtin|irq_claim|1", "signal|_|0",
      num(5), num(10), "builtin|irq_recv|2", "signal|_|0",
      "builtin|now_ticks|0", "signal|_|0",
      num(5), num(3), "builtin|irq_recv|2", "signal|_|0",
      "builtin|now_ticks|0", "signal|_|0",
      "builtin|irq_storm_pop|0", "hold|p|0", "sense|p|0", num(0), "probe|_|0", "signal|_|0",
      "sense|p|0", num(1), "probe|_|0", "signal|_|0", "builtin|irq_storm_pop|0", "signal|_|0",
      num(0), "output|_|0", "end||0",
      "block|dev|0", "builtin|task_yield|0", "discard|_|0", num(5), "builtin|irq_raise|1",
      "discard|_|0", num(7), num(2000), "builtin|irq_flood|2", "discard|_|0",
      num(4), "builtin|dma_alloc|1", "signal|_|0", num(3), num(2), num(0),
      "builtin|grant_next|3", "output|_|0", "end||0",
      "block|main|0", num(5), num(0), num(0), "builtin|grant_next|3", "discard|_|0",
      str("init"), num(0), "builtin|task_spawn|2", "discard|_|0",
      num(5), num(0), num(0), "builtin|grant_next|3", "discard|_|0",
      str("dev"), num(0), "builtin|task_spawn|2", "discard|_|0",
      "builtin|task_run_all|0", "discard|_|0", num(5), "builtin|irq_stat|1", "signal|_|0",
      num(33554432), "builtin|dma_alloc|1", "output|_|0"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n65\n1\n3\n0\n7\n7\n65535\n[list len=0]\n1\n0\n");
  EXPECT_EQ(r.err, "hc_exec: grant_next: only init may grant\n"
                   "task 'dev' stopped: it faulted\n"
                   "hc_exec: interrupt storm on line 7: its device is cut off\n");
}

}  // namespace
