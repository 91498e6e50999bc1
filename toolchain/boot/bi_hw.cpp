// Family hw: grants, the refused port and device-memory builtins, the empty PCI bus, simulated
// interrupt lines and message vectors, the IOMMU, firmware-table and power answers, and DMA
// buffers from the floor's own pool. State lives for the run; see hc_hw.h.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hc_builtin.h"
#include "hc_hw.h"
#include "hc_out.h"
#include "hc_sat.h"

// Scheduler hooks: live answers whether a caller number is a live task, and irq_block parks a
// caller on a line; both may be null, and every use checks for that.
HwSched g_hw_sched;
// Grows by the number of records in use each time the grant table is reallocated.
uint64_t hw_grant_moves;

namespace {

// Grants queued by grant_next, waiting for the next hw_apply to attach them to a spawned task;
// hw_apply empties the queue.
HwPending g_hwpend[HW_PENDING_MAX];
int g_nhwpend;

// Grants by task number (index 0 unused: the main program has none); g_ngrants records are in
// use, g_grants_room allocated (doubling, so spawning tasks one by one moves each record a few
// times in all).
HwGrants* g_grants;
uint64_t g_ngrants, g_grants_room;

// The caller number (task + 1) that holds each line; 0 means nobody.
uint64_t g_irq_owner[HW_LINES];
// Pending counts are cleared by a claim, a receive or a drop; totals only grow and are what
// irq_stat reports.
uint32_t g_irq_pending[HW_LINES], g_irq_total[HW_LINES];
// One bit per line: g_stormed stays set until hw_reset, while g_storm_new holds the lines
// hw_storm_service has not reported yet.
uint32_t g_stormed, g_storm_new;
struct StormEntry { int32_t line; uint32_t src; };
// Popped from the front by irq_storm_pop; an entry arriving when the log is full is dropped.
StormEntry g_storm_log[HW_STORM_LOG];
int g_nstorm;

DmaBuf g_dma[DMA_SLOTS];
// Bumped on every allocation, so a handle is never issued twice in a run.
uint32_t g_dma_gen;
alignas(4096) uint8_t g_dma_pool[DMA_POOL_BYTES];

// The main program is 0 and task t is t + 1, so 0 never names a task and doubles as "no owner".
uint64_t caller(Vm* vm) { return vm->cur >= 0 ? (uint64_t)vm->cur + 1 : 0; }
// The caller's grants; an empty record for the main program or a task given none.
HwGrants* mine(Vm* vm) {
  // A shared blank record, reset on every call so nothing written through one answer carries into
  // the next.
  static HwGrants none;
  HwGrants* g = hw_grants(caller(vm));
  if (g) return g;
  none = HwGrants{};
  return &none;
}
// The system side: the main program, or a trusted task.
bool sys_side(Vm* vm) {
  return vm->cur < 0 || mine(vm)->trusted;
}
// Caller 0 is never live, and nothing is live when the scheduler has installed no hook.
bool live(uint64_t t) { return t != 0 && g_hw_sched.live && g_hw_sched.live(t); }

double num(Vm* vm, int k, int i) { return as_num(hc_arg(vm, k, i)); }
// A whole number in [lo, hi] (NaN and fractions are not).
bool whole(double d, double lo, double hi) { return d >= lo && d <= hi && d == std::trunc(d); }

// Builtins with no result answer nil.
int done(Vm* vm, int k) { return hc_bi_return(vm, k, v_nil()); }
int answer(Vm* vm, int k, double x) { return hc_bi_return(vm, k, v_float(x)); }
Val empty_list() { return v_list(hcl_new(0)); }

// ---- grants ----

int bi_grant_next(Vm* vm, int k) {
  // The main program and trusted tasks are the only ones allowed to queue grants.
  if (!sys_side(vm)) return hc_fault(vm, 2, "hc_exec: grant_next: only init may grant");
  if (g_nhwpend >= HW_PENDING_MAX)
    return hc_fault(vm, 2, "hc_exec: grant_next: too many grants waiting for a spawn");
  // The kind is saturated to int32; the two values stay doubles until hw_apply turns them into
  // unsigned 32-bit values.
  g_hwpend[g_nhwpend++] =
      HwPending{(int32_t)hc_sat_i(num(vm, k, 0), INT32_MIN, INT32_MAX), num(vm, k, 1), num(vm, k, 2)};
  return done(vm, k);
}

// Packs bus, slot and function as bus<<16 | slot<<8 | fn: bus 1, slot 2, function 3 gives 0x10203.
uint32_t pci_id(double bus, double slot, double fn) {
  uint64_t b = (uint64_t)hc_num_i(bus, 0, UINT32_MAX), s = (uint64_t)hc_num_i(slot, 0, UINT32_MAX),
           f = (uint64_t)hc_num_i(fn, 0, UINT32_MAX);
  return (uint32_t)(b << 16 | s << 8 | f);
}
// The last index of the function among the task's grants, or -1.
int pci_index(const HwGrants* g, uint32_t id) {
  // The last match wins, so a function granted twice selects its later entry.
  int at = -1;
  for (int i = 0; g && i < g->ngpci; i++)
    if (g->gpci[i] == id) at = i;
  return at;
}

int bi_hw_use(Vm* vm, int k) {
  uint32_t id = pci_id(num(vm, k, 0), num(vm, k, 1), num(vm, k, 2));
  HwGrants* g = mine(vm);
  int at = pci_index(g, id);
  // The main program is always refused; a trusted task may proceed without a grant, in which case
  // its current device is unchanged.
  if (vm->cur < 0 || (!g->trusted && at < 0))
    return hc_fault(vm, 2, "hc_exec: hw_use: this task has no grant for that PCI device");
  // The function chosen here is the one dma_alloc and storm reports use for the task.
  if (at >= 0) g->gcur = at;
  return done(vm, k);
}

// Ports, device memory, the machine's timer and keyboard and waiting for an interrupt.
template <int I>
int bi_refused(Vm* vm, int k) {
  static const char* const names[] = {
      "port_in", "port_in16", "port_in32", "mmio_read", "mmio_read32", "port_out", "port_out16",
      "port_out32", "mmio_write", "mmio_write32", "irq_ticks", "irq_key", "irq_wait"};
  Machine& m = vm->m;
  // The k arguments are popped off the machine stack before the fault.
  for (int i = 0; i < k; i++) v_free(&m.stk[--m.sp]);
  return hc_fault(vm, 2,
                  "hc_exec: builtin '%s' needs bare metal (HC_BAREMETAL_HW); this executor has no "
                  "hardware",
                  names[I]);
}

int pci_check(Vm* vm, int k, const char* name) {
  double bus = num(vm, k, 0), slot = num(vm, k, 1), fn = num(vm, k, 2), off = num(vm, k, 3);
  // The offset must be a multiple of 4 from 0 to 252: 8 passes, 6 and 256 fault.
  if (!whole(bus, 0, 255) || !whole(slot, 0, 31) || !whole(fn, 0, 7) || !whole(off, 0, 252) ||
      std::fmod(off, 4) != 0)
    return hc_fault(vm, 2, "hc_exec: %s wants bus 0..255, slot 0..31, function 0..7 and a 4-byte "
                           "aligned offset 0..252", name);
  // Only pci_write passes five arguments, the fifth being the 32-bit value.
  if (k == 5 && !whole(num(vm, k, 4), 0, 4294967295.0))
    return hc_fault(vm, 2, "hc_exec: pci_write wants a value in [0, 4294967295]");
  uint32_t b = (uint32_t)bus, s = (uint32_t)slot, f = (uint32_t)fn;
  // The system side may address any function; any other task needs a grant for that exact bus,
  // slot and function.
  if (!sys_side(vm) && pci_index(mine(vm), b << 16 | s << 8 | f) < 0)
    return hc_fault(vm, 2, "hc_exec: %s: this task has no grant for PCI device bus %u slot %u function %u",
                    name, b, s, f);
  return HC_GO;
}
int bi_pci_read(Vm* vm, int k) {
  if (pci_check(vm, k, "pci_read") != HC_GO) return HC_STOP;
  // All bits set is what a read returns when no device answers.
  return answer(vm, k, 4294967295.0);  // nothing answers on the bus
}
int bi_pci_write(Vm* vm, int k) {
  if (pci_check(vm, k, "pci_write") != HC_GO) return HC_STOP;
  return done(vm, k);
}

// ---- interrupt lines ----

bool holds(Vm* vm, int line) { return vm->cur >= 0 && g_irq_owner[line] == caller(vm); }

// The line argument (the last for irq_recv is ticks, so the line is the first in every case).
int line_of(Vm* vm, int k, const char* name, int* line) {
  // The line is always the first argument, so one check serves every line builtin.
  double d = num(vm, k, 0);
  if (!whole(d, 0, HW_LINES - 1)) return hc_fault(vm, 2, "hc_exec: %s wants a line in [0, 31]", name);
  *line = (int)d;
  return HC_GO;
}

int bi_msi_alloc(Vm* vm, int k) {
  HwGrants* g = mine(vm);
  if (!sys_side(vm) && !g->gmsi)
    return hc_fault(vm, 2, "hc_exec: msi_alloc: this task has no grant for message-signalled interrupts");
  if (vm->cur < 0) return answer(vm, k, 0);
  for (int l = 16; l < HW_LINES; l++) {
    // Lines held by a live task, or already by this caller, are skipped; a line whose holder is no
    // longer live is taken over.
    if (live(g_irq_owner[l]) || g_irq_owner[l] == caller(vm)) continue;
    g_irq_owner[l] = caller(vm);
    g_irq_pending[l] = 0;
    return answer(vm, k, l);
  }
  // 0 means no vector was free.
  return answer(vm, k, 0);
}

int msi_check(Vm* vm, int k, const char* name, int* line) {
  if (line_of(vm, k, name, line) != HC_GO) return HC_STOP;
  // A claimed legacy line below 16 does not count as a message vector.
  if (!holds(vm, *line) || *line < 16)
    return hc_fault(vm, 2, "hc_exec: %s: this task does not hold message vector %d", name, *line);
  return HC_GO;
}
int bi_msi_address(Vm* vm, int k) {
  int line = 0;
  if (msi_check(vm, k, "msi_address", &line) != HC_GO) return HC_STOP;
  return answer(vm, k, 4276092928.0);
}
int bi_msi_data(Vm* vm, int k) {
  int line = 0;
  if (msi_check(vm, k, "msi_data", &line) != HC_GO) return HC_STOP;
  return answer(vm, k, 64 + (line - 16));
}

int bi_irq_stat(Vm* vm, int k) {
  int line = 0;
  if (line_of(vm, k, "irq_stat", &line) != HC_GO) return HC_STOP;
  return answer(vm, k, g_irq_total[line]);
}
int bi_irq_raise(Vm* vm, int k) {
  int line = 0;
  if (line_of(vm, k, "irq_raise", &line) != HC_GO) return HC_STOP;
  // Any caller may raise any line; ownership is not checked.
  g_irq_pending[line]++;
  g_irq_total[line]++;
  return done(vm, k);
}

int bi_irq_claim(Vm* vm, int k) {
  int line = 0;
  if (line_of(vm, k, "irq_claim", &line) != HC_GO) return HC_STOP;
  HwGrants* g = mine(vm);
  // The grant is a bit per line in gline; the system side skips this check.
  if (!sys_side(vm) && !(g->gline >> line & 1))
    return hc_fault(vm, 2, "hc_exec: irq_claim: this task has no grant for line %d", line);
  uint64_t me = caller(vm), h = g_irq_owner[line];
  if (line < 3 || line == 12 || line > 15 || (h != me && live(h)) || me == 0 ||
      (g_stormed >> line & 1))
    return answer(vm, k, 0);
  g_irq_owner[line] = me;
  // Raises that arrived before the claim are forgotten, so they cannot wake the new holder.
  g_irq_pending[line] = 0;
  return answer(vm, k, 1);
}

int held_line(Vm* vm, int k, const char* name, int* line) {
  if (line_of(vm, k, name, line) != HC_GO) return HC_STOP;
  if (!holds(vm, *line))
    return hc_fault(vm, 2, "hc_exec: %s: this task does not hold line %d", name, *line);
  return HC_GO;
}
int bi_irq_done(Vm* vm, int k) {
  int line = 0;
  if (held_line(vm, k, "irq_done", &line) != HC_GO) return HC_STOP;
  return done(vm, k);  // a simulated line needs nothing to fire again
}
int bi_irq_drop(Vm* vm, int k) {
  int line = 0;
  if (held_line(vm, k, "irq_drop", &line) != HC_GO) return HC_STOP;
  // Releasing the line also drops its pending raises, so the next holder starts clean.
  g_irq_pending[line] = 0;
  g_irq_owner[line] = 0;
  return done(vm, k);
}
int bi_irq_recv(Vm* vm, int k) {
  int line = 0;
  if (held_line(vm, k, "irq_recv", &line) != HC_GO) return HC_STOP;
  double ticks = num(vm, k, 1);
  // One answer consumes every pending raise at once.
  if (g_irq_pending[line] > 0) { g_irq_pending[line] = 0; return answer(vm, k, 1); }
  // A non-positive or NaN tick count, or no blocking hook, makes this a poll that answers 0.
  if (!(ticks > 0) || !g_hw_sched.irq_block) return answer(vm, k, 0);
  Machine& m = vm->m;
  // Arguments are popped here because irq_block takes over producing the result.
  for (int i = 0; i < k; i++) v_free(&m.stk[--m.sp]);
  return g_hw_sched.irq_block(vm, line, ticks);
}

int bi_irq_flood(Vm* vm, int k) {
  double line = num(vm, k, 0), n = num(vm, k, 1);
  // The line is checked as whole before the shift, keeping it in range; only more than 1000 raises
  // count, and each line storms once.
  if (whole(line, 0, HW_LINES - 1) && n > 1000 && !(g_stormed >> (int)line & 1)) {
    g_stormed |= 1u << (int)line;
    g_storm_new |= 1u << (int)line;
  }
  return done(vm, k);
}

int bi_irq_storm_pop(Vm* vm, int k) {
  if (!sys_side(vm)) return hc_fault(vm, 2, "hc_exec: irq_storm_pop: only init may do that");
  // An empty list means no storm is waiting.
  if (g_nstorm == 0) return hc_bi_return(vm, k, empty_list());
  StormEntry e = g_storm_log[0];
  // The log is a FIFO; the remaining entries shift down one place.
  memmove(g_storm_log, g_storm_log + 1, (size_t)(g_nstorm - 1) * sizeof(StormEntry));
  g_nstorm--;
  List* l = hcl_new(2);
  hcl_push(l, v_float(e.line));
  hcl_push(l, v_float(e.src));
  return hc_bi_return(vm, k, v_list(l));
}

// ---- IOMMU, firmware tables, power ----

template <int I>
int bi_iommu(Vm* vm, int k) {
  static const char* const names[] = {"iommu_enable", "iommu_on", "iommu_fault", "iommu_status"};
  // iommu_on (I == 1) is open to any caller; the others need the system side.
  if (I != 1 && !sys_side(vm)) return hc_fault(vm, 2, "hc_exec: %s: only init may do that", names[I]);
  // enable and on answer 0, fault and status an empty list.
  return hc_bi_return(vm, k, I < 2 ? v_float(0) : empty_list());
}

template <int I>
int bi_acpi(Vm* vm, int k) {
  static const char* const names[] = {"acpi_count", "acpi_sig", "acpi_len", "acpi_ok", "acpi_read"};
  if (!sys_side(vm))
    return hc_fault(vm, 2, "hc_exec: %s: only init may read the firmware tables", names[I]);
  // No tables are present: the count is 0, signatures are empty and the others answer -1.
  return hc_bi_return(vm, k, I == 0 ? v_float(0) : I == 1 ? v_strn("", 0) : v_float(-1));
}

int bi_machine_power(Vm* vm, int k) {
  if (!sys_side(vm)) return hc_fault(vm, 2, "hc_exec: machine_power: only init may do that");
  return answer(vm, k, -1);  // this floor can neither switch off nor restart the machine
}

// ---- DMA ----

int bi_dma_alloc(Vm* vm, int k) {
  HwGrants* g = mine(vm);
  if (!sys_side(vm) && !g->gdma)
    return hc_fault(vm, 2, "hc_exec: dma_alloc: this task has no grant for DMA buffers");
  // A task with PCI grants allocates for its current function, chosen by hw_use and defaulting to
  // the first granted.
  bool dev = g->ngpci > 0;
  uint32_t id = dev ? g->gpci[g->gcur] : 0;
  return answer(vm, k, dma_alloc(num(vm, k, 0), caller(vm), dev, id >> 8, id & 255));
}

// The caller's buffer named by the first argument, or a fault.
DmaBuf* owned_buf(Vm* vm, int k, const char* name) {
  // The handle must match a live buffer owned by this very caller; the fault is raised here, so
  // callers only return HC_STOP.
  DmaBuf* b = dma_find(num(vm, k, 0), caller(vm));
  if (!b) hc_fault(vm, 2, "hc_exec: %s: not a buffer this task owns", name);
  return b;
}

template <int I>
int bi_dma_one(Vm* vm, int k) {
  static const char* const names[] = {"dma_free", "dma_size", "dma_bus"};
  DmaBuf* b = owned_buf(vm, k, names[I]);
  if (!b) return HC_STOP;
  // Freeing zeroes the bytes before the slot is released.
  if (I == 0) { dma_drop(b); return answer(vm, k, 1); }
  return answer(vm, k, I == 1 ? (double)b->size : dma_bus_addr(b));
}

int bi_dma_reclaim(Vm* vm, int k) {
  if (!sys_side(vm)) return hc_fault(vm, 2, "hc_exec: %s: only init may do that", "dma_reclaim");
  // Negative or NaN owners reclaim nothing; the answer is the count of buffers freed.
  int64_t t = hc_sat_i(num(vm, k, 0), INT64_MIN, INT64_MAX);
  return answer(vm, k, t < 0 ? 0 : dma_reclaim_owner((uint64_t)t));
}

int bi_dma_used(Vm* vm, int k) { return answer(vm, k, dma_used_bytes()); }

// dma_get, dma_get32 (I 0, 1); dma_put, dma_put32 (I 2, 3).
template <int I>
int bi_dma_word(Vm* vm, int k) {
  static const char* const names[] = {"dma_get", "dma_get32", "dma_put", "dma_put32"};
  const char* name = names[I];
  uint32_t w = I & 1 ? 4 : 1;
  DmaBuf* b = owned_buf(vm, k, name);
  if (!b) return HC_STOP;
  double off = num(vm, k, 1);
  // The whole word must fit: with size 4096, a 32-bit access at 4092 passes and at 4093 faults.
  if (!whole(off, 0, (double)b->size - w)) return hc_fault(vm, 2, "hc_exec: %s: offset outside the buffer", name);
  uint8_t* p = g_dma_pool + b->off + (uint32_t)off;
  if (I < 2) {
    uint32_t v = 0;
    // Bytes are assembled little-endian, p[0] lowest.
    for (uint32_t i = w; i-- > 0;) v = v << 8 | p[i];
    return answer(vm, k, v);
  }
  double v = num(vm, k, 2);
  if (!whole(v, 0, w == 1 ? 255 : 4294967295.0))
    return hc_fault(vm, 2, "hc_exec: %s: value out of range", name);
  uint32_t x = (uint32_t)v;
  // Stored little-endian, matching the read above.
  for (uint32_t i = 0; i < w; i++) p[i] = (uint8_t)(x >> (8 * i));
  return done(vm, k);
}

// dma_read, dma_write (I 0, 1: "offset or length outside the buffer"); dma_gets, dma_puts (I 2,
// 3: "outside the buffer", and a put of a value that is not a string copies nothing).
template <int I>
int bi_dma_bytes(Vm* vm, int k) {
  static const char* const names[] = {"dma_read", "dma_write", "dma_gets", "dma_puts"};
  const char* name = names[I];
  DmaBuf* b = owned_buf(vm, k, name);
  if (!b) return HC_STOP;
  const Val* s = hc_arg(vm, k, 2);
  bool put = I & 1, str = s->tag == V_STR;
  double off = num(vm, k, 1);
  // Reads take the length from the third argument; a string put uses its length; dma_write of a
  // non-string gets -1 so the range check faults, while dma_puts gets 0 and copies nothing.
  double n = !put ? as_num(s) : str ? (double)s->slen : I == 1 ? -1 : 0;
  // Offset and length are each within the buffer and so is their sum, so the copy below stays
  // inside it.
  if (!whole(off, 0, b->size) || !whole(n, 0, b->size) || off + n > b->size)
    return hc_fault(vm, 2, I < 2 ? "hc_exec: %s: offset or length outside the buffer"
                                 : "hc_exec: %s: outside the buffer", name);
  uint8_t* p = g_dma_pool + b->off + (uint32_t)off;
  // Read bytes come back as a string of that exact length, with zero bytes kept.
  if (!put) return hc_bi_return(vm, k, v_strn((const char*)p, (size_t)n));
  if (n > 0) memcpy(p, s->s, (size_t)n);
  return done(vm, k);
}

// Each entry gives the builtin's name, the least and most arguments, and its handler.
const BiEntry HW[] = {
    {"grant_next", 3, 3, bi_grant_next},
    {"hw_use", 3, 3, bi_hw_use},
    {"port_in", 1, 1, bi_refused<0>},
    {"port_in16", 1, 1, bi_refused<1>},
    {"port_in32", 1, 1, bi_refused<2>},
    {"mmio_read", 1, 1, bi_refused<3>},
    {"mmio_read32", 1, 1, bi_refused<4>},
    {"port_out", 2, 2, bi_refused<5>},
    {"port_out16", 2, 2, bi_refused<6>},
    {"port_out32", 2, 2, bi_refused<7>},
    {"mmio_write", 2, 2, bi_refused<8>},
    {"mmio_write32", 2, 2, bi_refused<9>},
    {"irq_ticks", 0, 0, bi_refused<10>},
    {"irq_key", 0, 0, bi_refused<11>},
    {"irq_wait", 0, 0, bi_refused<12>},
    {"pci_read", 4, 4, bi_pci_read},
    {"pci_write", 5, 5, bi_pci_write},
    {"irq_claim", 1, 1, bi_irq_claim},
    {"irq_recv", 2, 2, bi_irq_recv},
    {"irq_done", 1, 1, bi_irq_done},
    {"irq_drop", 1, 1, bi_irq_drop},
    {"irq_stat", 1, 1, bi_irq_stat},
    {"irq_raise", 1, 1, bi_irq_raise},
    {"irq_flood", 2, 2, bi_irq_flood},
    {"irq_storm_pop", 0, 0, bi_irq_storm_pop},
    {"msi_alloc", 0, 0, bi_msi_alloc},
    {"msi_address", 1, 1, bi_msi_address},
    {"msi_data", 1, 1, bi_msi_data},
    {"iommu_enable", 0, 0, bi_iommu<0>},
    {"iommu_on", 0, 0, bi_iommu<1>},
    {"iommu_fault", 0, 0, bi_iommu<2>},
    {"iommu_status", 0, 0, bi_iommu<3>},
    {"acpi_count", 0, 0, bi_acpi<0>},
    {"acpi_sig", 1, 1, bi_acpi<1>},
    {"acpi_len", 1, 1, bi_acpi<2>},
    {"acpi_ok", 1, 1, bi_acpi<3>},
    {"acpi_read", 3, 3, bi_acpi<4>},
    {"machine_power", 1, 1, bi_machine_power},
    {"dma_alloc", 1, 1, bi_dma_alloc},
    {"dma_free", 1, 1, bi_dma_one<0>},
    {"dma_size", 1, 1, bi_dma_one<1>},
    {"dma_bus", 1, 1, bi_dma_one<2>},
    {"dma_reclaim", 1, 1, bi_dma_reclaim},
    {"dma_used", 0, 0, bi_dma_used},
    {"dma_get", 2, 2, bi_dma_word<0>},
    {"dma_get32", 2, 2, bi_dma_word<1>},
    {"dma_put", 3, 3, bi_dma_word<2>},
    {"dma_put32", 3, 3, bi_dma_word<3>},
    {"dma_read", 3, 3, bi_dma_bytes<0>},
    {"dma_write", 3, 3, bi_dma_bytes<1>},
    {"dma_gets", 3, 3, bi_dma_bytes<2>},
    {"dma_puts", 3, 3, bi_dma_bytes<3>},
};

}  // namespace

extern const BiFamily bi_hw_family = bi_family("hw", HW);

// ---- internal operations ----

HwGrants* hw_grants(uint64_t task) {
  // Caller 0 and numbers never recorded have no record, so mine() falls back to its blank one.
  return task != 0 && task < g_ngrants ? &g_grants[task] : nullptr;
}

// Builds a fresh grant record for the task from every queued grant and then empties the queue;
// first marks the record trusted.
void hw_apply(uint64_t task, int first) {
  if (task >= g_grants_room) {
    // Room doubles, or jumps to task + 8 if that is larger: from 0 with task 1 it becomes 9, then
    // task 9 makes it 18.
    uint64_t n = g_grants_room * 2 > task + 8 ? g_grants_room * 2 : task + 8;
    g_grants = (HwGrants*)hc_realloc(g_grants, n * sizeof(HwGrants));
    // New records start zeroed, so a number never applied reads as no grants.
    memset(g_grants + g_grants_room, 0, (n - g_grants_room) * sizeof(HwGrants));
    hw_grant_moves += g_ngrants;
    g_grants_room = n;
  }
  if (task >= g_ngrants) g_ngrants = task + 1;
  HwGrants& g = g_grants[task];
  // Any earlier record for the task is replaced, not merged.
  g = HwGrants{};
  g.trusted = first;
  for (int i = 0; i < g_nhwpend; i++) {
    const HwPending& p = g_hwpend[i];
    // Held as unsigned 32-bit values (a range wraps at 2^32); NaN and huge values saturate first.
    uint32_t a = hc_sat_u32_wrap(p.a), b = hc_sat_u32_wrap(p.b);
    switch (p.kind) {
      // Kinds 1 and 2 are [start, start + length) ranges; grants past HW_RANGES or HW_PCI are
      // dropped, and line numbers of 32 or more are ignored.
      case 1: if (g.ngport < HW_RANGES) g.gport[g.ngport++] = HwRange{a, a + b}; break;
      case 2: if (g.ngmmio < HW_RANGES) g.gmmio[g.ngmmio++] = HwRange{a, a + b}; break;
      case 3: if (a < 32) g.gline |= 1u << a; break;
      case 4: if (g.ngpci < HW_PCI) g.gpci[g.ngpci++] = a; break;
      case 5: g.gdma = 1; break;
      case 6: g.gmsi = 1; break;
      default: break;
    }
  }
  g_nhwpend = 0;
}

void hw_storm_service() {
  // Bits are taken and cleared first, so a line is reported only once.
  uint32_t mask = g_storm_new;
  g_storm_new = 0;
  for (int line = 0; line < HW_LINES; line++) {
    if (!(mask >> line & 1)) continue;
    uint32_t src = 65535;
    HwGrants* g = hw_grants(g_irq_owner[line]);
    if (g && g->ngpci > 0) {
      uint32_t p = g->gpci[g->gcur];
      // The holder's current function becomes bus<<8 | slot<<3 | function: bus 1, slot 2, function
      // 3 gives 275; it stays 65535 when there is no holder or no PCI grant.
      src = (p >> 16) << 8 | ((p >> 8) & 255) << 3 | (p & 7);
    }
    // When the log is full the entry is lost, but the message is still printed.
    if (g_nstorm < HW_STORM_LOG) g_storm_log[g_nstorm++] = StormEntry{line, src};
    eout("hc_exec: interrupt storm on line %d: its device is cut off\n", line);
  }
}

bool hw_irq_pending(int line) { return line >= 0 && line < HW_LINES && g_irq_pending[line] > 0; }
// A wake consumes every pending raise and answers 1; with none pending it answers 0.
double hw_irq_wake(int line) {
  if (!hw_irq_pending(line)) return 0;
  g_irq_pending[line] = 0;
  return 1;
}

// The span [lo, lo + len) must fit inside a single range; the end is summed in 64 bits so it
// cannot wrap.
bool hw_in(const HwRange* r, int n, uint32_t lo, uint32_t len) {
  uint64_t a = lo, z = (uint64_t)lo + len;
  for (int i = 0; i < n; i++)
    if (a >= r[i].lo && z <= r[i].hi) return true;
  return false;
}

// A linear scan over the fixed slots; owner and handle must both match.
DmaBuf* dma_find(double handle, uint64_t owner) {
  for (DmaBuf& b : g_dma)
    if (b.live && b.handle == handle && b.owner == owner) return &b;
  return nullptr;
}

double dma_bus_addr(const DmaBuf* b) { return DMA_BUS_BASE + b->off; }

double dma_alloc(double bytes, uint64_t owner, int hasdev, uint32_t bus, uint32_t devfn) {
  (void)hasdev;  // only an IOMMU would map the buffer for the device
  // Sizes below 1, above the pool or NaN answer 0, which is never a handle.
  if (!(bytes >= 1 && bytes <= DMA_POOL_BYTES)) return 0;
  // Rounded up to whole DMA pages: with 4096-byte pages, 5000 becomes 8192.
  uint32_t size = ((uint32_t)bytes + DMA_PAGE - 1) / DMA_PAGE * DMA_PAGE;
  int rec = -1;
  // The first free record slot is taken; with none free the answer is 0.
  for (int i = 0; i < DMA_SLOTS && rec < 0; i++)
    if (!g_dma[i].live) rec = i;
  if (rec < 0) return 0;
  uint64_t at = 0;
  // First fit: while any live buffer overlaps [at, at + size), at jumps past the furthest end
  // among them, and the loop stops once nothing overlaps.
  for (;;) {
    if (at + size > DMA_POOL_BYTES) return 0;
    uint64_t next = at;
    for (const DmaBuf& b : g_dma)
      if (b.live && b.off < at + size && at < (uint64_t)b.off + b.size && b.off + b.size > next)
        next = b.off + b.size;
    if (next == at) break;
    at = next;
  }
  // New buffers always start zeroed.
  memset(g_dma_pool + at, 0, size);
  g_dma_gen++;
  DmaBuf& b = g_dma[rec];
  b = DmaBuf{};
  b.off = (uint32_t)at;
  b.size = size;
  b.owner = owner;
  b.live = 1;
  b.bus = bus;
  b.devfn = devfn;
  // Generation 1 in slot 0 gives DMA_SLOTS + 1; a reused slot gets a new generation, so an old
  // handle no longer matches.
  b.handle = (double)g_dma_gen * DMA_SLOTS + rec + 1;
  return b.handle;
}

void dma_drop(DmaBuf* b) {
  // Contents are wiped so the next owner of these bytes cannot read them.
  memset(g_dma_pool + b->off, 0, b->size);
  b->live = 0;
  b->handle = 0;
  b->mapped = 0;
}

int dma_reclaim_owner(uint64_t owner) {
  int n = 0;
  for (DmaBuf& b : g_dma)
    if (b.live && b.owner == owner) { dma_drop(&b); n++; }
  return n;
}

double dma_used_bytes() {
  double n = 0;
  for (const DmaBuf& b : g_dma)
    if (b.live) n += b.size;
  return n;
}

// Returns every piece of hardware state to its starting point: queued and applied grants, line
// owners and counts, storms, and DMA buffers (wiped first).
void hw_reset() {
  g_nhwpend = 0;
  free(g_grants);
  g_grants = nullptr;
  g_ngrants = g_grants_room = 0;
  memset(g_irq_owner, 0, sizeof g_irq_owner);
  memset(g_irq_pending, 0, sizeof g_irq_pending);
  memset(g_irq_total, 0, sizeof g_irq_total);
  g_stormed = g_storm_new = 0;
  g_nstorm = 0;
  for (DmaBuf& b : g_dma)
    if (b.live) dma_drop(&b);
  memset(g_dma, 0, sizeof g_dma);
  g_dma_gen = 0;
}
