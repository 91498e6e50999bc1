// Fleets on one core, and the decision to run one on worker processes instead.
//
// The compiled fleet loop calls fleet_step(name, cells, ticks) and, while it answers 1, calls the
// cell with fleet_id() and fleet_tick(). Cells run in id order and every send joins one queue, so
// an inbox gets its messages ordered by sender and then by send: the order workers reproduce.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "bi_core.h"
#include "hc_builtin.h"
#include "hc_fleet.h"
#include "hc_out.h"
#include "hc_task.h"

Fleet g_fleet = {0, -1, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0};

void fleet_release() {
  if (g_fleet.boxes) {
    for (uint64_t i = 0; i < g_fleet.n; i++) free(g_fleet.boxes[i].v);
    free(g_fleet.boxes);
  }
  g_fleet.boxes = nullptr;
  g_fleet.on = 0;
  g_fleet.owner = -1;
  g_fleet.qn = 0;
}

bool fleet_box_push(FleetBox* b, double x) {
  if (b->n == b->cap) {
    uint64_t room = b->cap ? b->cap * 2 : 4;
    double* p = (double*)realloc(b->v, room * sizeof(double));
    if (!p) return false;
    b->v = p;
    b->cap = room;
  }
  b->v[b->n++] = x;
  return true;
}

namespace {

double fw_now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

int fw_cpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : n > 1024 ? 1024 : (int)n;
}

}  // namespace

// VEXTRAL_THREADS: leading blanks and one sign, digits up to the first other character.
int fw_asked() {
  const char* s = getenv("VEXTRAL_THREADS");
  if (!s) return 0;
  while (*s == ' ' || *s == '\t') s++;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  long long v = 0;
  while (*s >= '0' && *s <= '9') {
    if (v < 1000) v = v * 10 + (*s - '0');
    s++;
  }
  if (neg || v <= 0) return 0;
  return v > FW_MAX ? FW_MAX : (int)v;
}

namespace {

const char* const FW_PURE[] = {
    "abs", "band", "bor", "bxor", "shl", "shr", "ceil", "floor", "round", "trunc", "sqrt", "min",
    "max", "mod", "clamp", "sign", "chr", "ord", "concat", "char_at", "len", "kind", "push",
    "index", "new", "str_bytes", "str_csum", "str_hash", "str_num", "str_slice", "str_sum",
    "str_words", "words_str", "hash_unit", "step_divide", "nn_gelu", "nn_softmax", "nn_argmax",
    "nn_matvec", "nn_layernorm", "print", "error", "fail", "exit", "fleet_id", "fleet_tick",
    "fleet_send", "fleet_inbox"};

bool fw_pure(const char* name) {
  for (const char* p : FW_PURE)
    if (strcmp(p, name) == 0) return true;
  return false;
}

// The last cell of the boot program with this name: workers load only the artifact, so a cell of
// a program loaded while the machine runs must not vouch for a fleet.
int64_t fw_find(Vm* vm, const char* name) { return hc_cell_last(vm->blocks, vm->nb, 0, name); }

}  // namespace

bool fw_is_compiled_loop(const Op* ops, size_t n, size_t at, const char* name) {
  if (at + 6 >= n) return false;
  const Op* o = ops + at + 1;
  return o[0].code == OP_GATE && o[1].code == OP_BUILTIN && strcmp(o[1].a0, "fleet_id") == 0 &&
         o[2].code == OP_BUILTIN && strcmp(o[2].a0, "fleet_tick") == 0 &&
         o[3].code == OP_DISPATCH && strcmp(o[3].tag, "dispatch") == 0 &&  // not spelled "call"
         strcmp(o[3].a0, name) == 0 && o[3].k == 2 &&
         o[4].code == OP_DISCARD && o[5].code == OP_ROUTE;
}

// The purity walk: every cell the fleet's cell reaches uses only the pure builtins. Answers
// nullptr when the fleet may run apart, else the reason written into why (an empty reason when
// the walk itself ran out of memory: the fleet then stays on one core without saying so).
const char* fw_eligible(Vm* vm, const char* name, char* why, size_t room) {
  int64_t c = fw_find(vm, name);
  if (c < 0) {
    snprintf(why, room, "no cell named %s", name);
    return why;
  }
  char* mark = (char*)calloc(vm->nb, 1);
  size_t* stack = (size_t*)malloc(vm->nb * sizeof(size_t));
  const char* res = nullptr;
  if (!mark || !stack) {
    why[0] = 0;
    res = why;
  } else {
    size_t sp = 0;
    mark[c] = 1;
    stack[sp++] = (size_t)c;
    while (sp && !res) {
      const Block& b = vm->blocks[stack[--sp]];
      for (size_t i = b.first + 1; i < vm->nops; i++) {
        const Op& op = vm->ops[i];
        if (op.code == OP_END || op.code == OP_BLOCK) break;
        if (op.code != OP_BUILTIN && op.code != OP_DISPATCH) continue;
        int64_t callee = fw_find(vm, op.a0);
        if (op.code == OP_DISPATCH && callee >= 0) {
          if (!mark[callee]) {
            mark[callee] = 1;
            stack[sp++] = (size_t)callee;
          }
        } else if (!fw_pure(op.a0)) {
          snprintf(why, room, "%s uses %s", b.name, op.a0);
          res = why;
          break;
        }
      }
    }
  }
  free(mark);
  free(stack);
  return res;
}

namespace {

// The worker decision. Answers FW_FINISHED (the workers ran the fleet to its end), FW_STOPPED
// (*status: the floor ends with it) or FW_NOSTART (the fleet stays on one core).
int fw_try(Vm* vm, const char* name, size_t namelen, uint64_t first, int* status) {
  int count = fw_asked();
  if (count == 0) count = fw_cpus();
  if ((double)count > (double)g_fleet.n) count = (int)g_fleet.n;
  if (count > FW_MAX) count = FW_MAX;
  char buf[512];
  const char* why = nullptr;
  if (vm->cur >= 0 || task_any_live()) why = "tasks are running";
  else if (count < 2) why = "one core or one cell";
  else if (!(g_fleet.ticks <= FW_TICKS_MAX)) why = "too many ticks to count apart";
  else if (namelen >= FW_NAME_MAX) why = "the name is too long to hand to workers";
  else if (!fw_is_compiled_loop(vm->ops, vm->nops, vm->m.from, name)) why = "the loop was written by hand";
  else why = fw_eligible(vm, name, buf, sizeof buf);
  bool stats = getenv("VEXTRAL_FLEET_STATS") != nullptr;
  if (!why) {
    if (stats) eout("fleet %s: %d workers from tick %llu\n", name, count, (unsigned long long)first);
    out_flush();
    int r = fw_run(name, namelen, g_fleet.n, first, (uint64_t)g_fleet.ticks, count, g_fleet.boxes,
                   status);
    if (r != FW_NOSTART) return r;
    why = "workers could not be started";
  }
  if (stats && why[0]) eout("fleet %s: one core (%s)\n", name, why);
  return FW_NOSTART;
}

// A fleet whose owning task has ended, however it ended, is released before anyone looks at
// it again, so an abandoned fleet never blocks a later one. (Task numbers are never reused.)
void fleet_check_owner() {
  if (g_fleet.on && g_fleet.owner >= 0 &&
      ((uint64_t)g_fleet.owner >= g_ntasks || !g_tasks[g_fleet.owner].live))
    fleet_release();
}

// Inside a fleet's cell: a fleet runs and the call comes from deeper than its loop.
bool in_fleet_cell(Vm* vm) {
  fleet_check_owner();
  return g_fleet.on && vm->m.depth > g_fleet.depth;
}

bool owner_is(Vm* vm) {
  fleet_check_owner();
  return g_fleet.on && g_fleet.owner == (int64_t)vm->cur;
}

// fleet_step's answer after the decision: 0 when workers ran the fleet to its end, the floor's
// stop when a worker stopped it, else 1 (the fleet goes on here).
int decide(Vm* vm, int k, const char* name, size_t namelen, uint64_t first) {
  int st = 0;
  int r = fw_try(vm, name, namelen, first, &st);
  if (r == FW_STOPPED) return hc_stop(vm, st);
  if (r == FW_FINISHED) fleet_release();
  return hc_bi_return(vm, k, v_float(r == FW_FINISHED ? 0 : 1));
}

int fault_num(Vm* vm, const char* fmt, const char* name, double x) {
  char t[NUM_TEXT_MAX];
  num_text(x, t);
  return hc_fault(vm, 1, fmt, name, t);
}

// The fleet starts: checks, inboxes, and (in the parent) the first decision.
int fleet_start(Vm* vm, int k, const char* name, size_t namelen) {
  double cells = as_num(hc_arg(vm, k, 1)), ticks = as_num(hc_arg(vm, k, 2));
  if (!(cells >= 1 && cells <= FLEET_CELLS_MAX && cells == std::floor(cells)))
    return fault_num(vm, "fleet %s needs a whole number of cells, 1 or more, not %s", name, cells);
  if (!(ticks >= 0 && ticks == std::floor(ticks)))
    return fault_num(vm, "fleet %s needs a whole number of ticks, not %s", name, ticks);
  if (ticks == 0) return hc_bi_return(vm, k, v_float(0));
  g_fleet.on = 1;
  g_fleet.owner = vm->cur;
  g_fleet.n = (uint64_t)cells;
  g_fleet.ticks = ticks;
  g_fleet.id = 0;
  g_fleet.tick = 0;
  g_fleet.depth = vm->m.depth;
  g_fleet.qn = 0;
  if (g_fww.on) {  // a worker: its share, first tick and first messages come from the parent
    g_fleet.n = g_fww.n;
    g_fleet.ticks = (double)g_fww.ticks;
    g_fleet.id = g_fww.lo;
    g_fleet.tick = (double)g_fww.start;
  }
  g_fleet.boxes = (FleetBox*)calloc(g_fleet.n, sizeof(FleetBox));
  if (!g_fleet.boxes) {
    g_fleet.on = 0;
    g_fleet.owner = -1;
    return hc_fault(vm, 2, g_fww.on ? "a fleet worker is out of memory" : "hc_exec: fleet %s: out of memory", name);
  }
  if (g_fww.on) {
    fw_worker_receive();
    return hc_bi_return(vm, k, v_float(1));
  }
  g_fleet.started_ms = fw_now_ms();
  if (fw_asked() >= 2) return decide(vm, k, name, namelen, 0);
  return hc_bi_return(vm, k, v_float(1));
}

int bi_fleet_step(Vm* vm, int k) {
  const Val* a = hc_arg(vm, k, 0);
  const char* name = a->tag == V_STR ? a->s : "";
  size_t namelen = a->tag == V_STR ? strlen(a->s) : 0;
  fleet_check_owner();
  if (!g_fleet.on) return fleet_start(vm, k, name, namelen);
  if (!owner_is(vm)) return hc_fault(vm, 1, "a fleet is already running in another task");
  if (vm->m.depth != g_fleet.depth) return hc_fault(vm, 1, "fleet only works outside a fleet cell");
  g_fleet.id++;
  if (g_fww.on) {
    if (g_fleet.id >= g_fww.hi) {
      g_fleet.id = g_fww.lo;
      g_fleet.tick++;
      fw_worker_end_tick();
      if (g_fleet.tick >= g_fleet.ticks) {
        g_fww.finished = 1;
        _exit(0);
      }
      fw_worker_receive();
    }
    return hc_bi_return(vm, k, v_float(1));
  }
  bool ended = false;
  if (g_fleet.id >= g_fleet.n) {
    for (uint64_t i = 0; i < g_fleet.n; i++) g_fleet.boxes[i].n = 0;
    for (uint64_t i = 0; i < g_fleet.qn; i++)
      if (!fleet_box_push(&g_fleet.boxes[g_fleet.qto[i]], g_fleet.qv[i]))
        return hc_fault(vm, 2, "hc_exec: fleet %s: out of memory for its inboxes", name);
    g_fleet.qn = 0;
    g_fleet.id = 0;
    g_fleet.tick++;
    ended = true;
  }
  if (g_fleet.tick >= g_fleet.ticks) {
    fleet_release();
    return hc_bi_return(vm, k, v_float(0));
  }
  if (ended && g_fleet.tick == 1 && fw_asked() == 0) {
    double ms = fw_now_ms() - g_fleet.started_ms;
    if (ms >= 15 && ms * (g_fleet.ticks - 1) >= 250) return decide(vm, k, name, namelen, 1);
  }
  return hc_bi_return(vm, k, v_float(1));
}

int bi_fleet_id(Vm* vm, int k) {
  return hc_bi_return(vm, k, v_float(owner_is(vm) ? (double)g_fleet.id : 0));
}

int bi_fleet_tick(Vm* vm, int k) {
  return hc_bi_return(vm, k, v_float(owner_is(vm) ? g_fleet.tick : 0));
}

bool in_own_cell(Vm* vm) { return owner_is(vm) && vm->m.depth > g_fleet.depth; }

int bi_fleet_send(Vm* vm, int k) {
  if (!in_own_cell(vm)) return hc_fault(vm, 1, "send only works inside this fleet's cell");
  const Val* to = hc_arg(vm, k, 0);
  const Val* v = hc_arg(vm, k, 1);
  if (v->tag != V_FLOAT) return hc_fault(vm, 1, "send carries numbers only");
  double t = as_num(to);
  if (!(t >= 0 && t <= (double)(g_fleet.n - 1) && t == std::floor(t))) {
    char a[NUM_TEXT_MAX], b[NUM_TEXT_MAX], c[NUM_TEXT_MAX];
    num_text((double)g_fleet.id, a);
    num_text(t, b);
    num_text((double)(g_fleet.n - 1), c);
    return hc_fault(vm, 1, "cell %s sent to cell %s, but the fleet has cells 0 to %s", a, b, c);
  }
  if (g_fleet.qn == g_fleet.qcap) {
    uint64_t room = g_fleet.qcap ? g_fleet.qcap * 2 : 64;
    g_fleet.qto = (uint64_t*)hc_realloc(g_fleet.qto, room * sizeof(uint64_t));
    g_fleet.qv = (double*)hc_realloc(g_fleet.qv, room * sizeof(double));
    g_fleet.qcap = room;
  }
  g_fleet.qto[g_fleet.qn] = (uint64_t)t;
  g_fleet.qv[g_fleet.qn++] = v->f;
  return hc_bi_return(vm, k, v_float(0));
}

int bi_fleet_inbox(Vm* vm, int k) {
  if (!in_own_cell(vm)) return hc_fault(vm, 1, "inbox only works inside this fleet's cell");
  const FleetBox& b = g_fleet.boxes[g_fleet.id];
  List* l = hcl_new(b.n);
  for (uint64_t i = 0; i < b.n; i++) hcl_push(l, v_float(b.v[i]));
  return hc_bi_return(vm, k, v_list(l));
}

const BiEntry FLEET[] = {
    {"fleet_step", 3, 3, bi_fleet_step}, {"fleet_id", 0, 0, bi_fleet_id},
    {"fleet_tick", 0, 0, bi_fleet_tick}, {"fleet_send", 2, 2, bi_fleet_send},
    {"fleet_inbox", 0, 0, bi_fleet_inbox},
};

// The refusals of emit and spawn inside a fleet's cell.
[[maybe_unused]] const bool hooked = (hc_in_fleet_cell = in_fleet_cell, true);

}  // namespace

extern const BiFamily bi_fleet_family = bi_family("fleet", FLEET);
