// Tasks and the scheduler: the task table, spawning, the switch the loop calls when a turn ends,
// the virtual clock, blocking and waking, end reasons, and the task builtins.
//
// Ownership of registers: while a task runs, its machine lives in vm->m and its record's copy is
// zero; while the tasks take turns, the main program's machine waits in g_main_save. So every
// stack and table has exactly one owner, whatever point a run stops at.
#include "hc_task.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bi_core.h"
#include "bi_wasm.h"
#include "hc_builtin.h"
#include "hc_hw.h"
#include "hc_out.h"

Task* g_tasks = nullptr;
uint64_t g_ntasks = 0;
static uint64_t g_tcap = 0;
double g_clock = 0;
int32_t g_task_test_user = 0;
void (*g_task_test_turn)(const Task* t) = nullptr;
static Machine g_main_save;
static void ring_reset();
static int g_why;  // why the running task's turn ends, set by a builtin before it answers HC_YIELD

enum : int { WHY_RAN_OUT = 0, WHY_YIELD = 1, WHY_END = 2, WHY_NOMEM = 3, WHY_FAULT = 4 };

Task* task_cur() { return g_vm && g_vm->cur >= 0 ? &g_tasks[g_vm->cur] : nullptr; }
uint64_t task_cur_no() { return g_vm && g_vm->cur >= 0 ? (uint64_t)g_vm->cur + 1 : 0; }

Task* task_by_no(double id) {
  if (!(id >= 1) || id != std::floor(id) || id > (double)g_ntasks) return nullptr;
  return &g_tasks[(uint64_t)id - 1];
}

void task_free(Task* t) {
  mbox_release_for((uint64_t)(t - g_tasks) + 1, t->user != 0);
  wasm_task_ended((uint64_t)(t - g_tasks) + 1);  // its WebAssembly instances go with it
  if (t->freed) return;
  t->freed = 1;
  machine_free(t->m);
}

void task_end_now(Task* t, int why) {
  if (t->live) t->end_why = why;
  t->live = 0;
  if (t != task_cur()) task_free(t);
}

void hc_task_reset() {
  for (uint64_t i = 0; i < g_ntasks; i++) machine_free(g_tasks[i].m);
  free(g_tasks);
  g_tasks = nullptr;
  g_ntasks = g_tcap = 0;
  ring_reset();
  g_clock = 0;
  machine_free(g_main_save);
  g_why = 0;
  msg_tables_reset();
  mod_tables_reset();
  hw_reset();
  wasm_reset();
}

// ---- choosing and switching ----

static bool task_ready(const Task& t) {
  switch (t.wait_kind) {
    case WAIT_NONE: return true;
    case WAIT_SLEEP: return g_clock >= t.wait_arg;
    case WAIT_MBOX: {
      const Mbox& b = g_mbox[(int)t.wait_arg];
      if (b.gen == t.wait_gen && b.n > 0) return true;
      return t.has_deadline && g_clock >= t.wait_arg2;
    }
    case WAIT_IRQ: return hw_irq_pending((int)t.wait_arg) || g_clock >= t.wait_arg2;
    default: return false;                          // no key ever arrives
  }
}

// Loads task j into the machine and gives it a turn; a task that was blocked gets its answer.
static int task_load(Vm* vm, uint64_t j) {
  Task& t = g_tasks[j];
  vm->m = t.m;
  t.m = Machine{};
  vm->cur = (int)j;
  vm->paid = t.skip_count != 0;
  vm->user = t.user != 0;
  if (t.wait_kind == WAIT_MBOX) {
    int i = (int)t.wait_arg;
    Val ans = g_mbox[i].gen == t.wait_gen && g_mbox[i].n > 0 ? mbox_take(i, &t) : v_list(hcl_new(0));
    t.has_deadline = 0;
    if (hc_push(vm, ans) != HC_GO) return HC_STOP;
  }
  if (t.wait_kind == WAIT_IRQ) {
    t.has_deadline = 0;
    if (hc_push(vm, v_float(hw_irq_wake((int)t.wait_arg))) != HC_GO) return HC_STOP;
  }
  t.wait_kind = WAIT_NONE;
  double g = t.has_limit && t.limit_left < TASK_TURN ? std::ceil(t.limit_left) : TASK_TURN;
  vm->granted = vm->budget = g < 1 ? 1 : (int64_t)g;
  return HC_GO;
}

// The tasks that may still be live, in table order, as a ring: the scheduler walks it instead of
// the whole table, so tasks that ended long ago cost nothing. A task joins when the scheduler
// first finds it counted and leaves when the scheduler finds it ended (none ever lives again).
static uint64_t *g_ring_next, *g_ring_prev;
static bool* g_ring_in;
static uint64_t g_ring_cap, g_ring_upto, g_ring_n;
static int64_t g_ring_head = -1;  // the member with the lowest index, -1 for an empty ring

static void ring_reset() {
  free(g_ring_next); free(g_ring_prev); free(g_ring_in);
  g_ring_next = g_ring_prev = nullptr;
  g_ring_in = nullptr;
  g_ring_cap = g_ring_upto = g_ring_n = 0;
  g_ring_head = -1;
}

static void ring_join_new() {
  if (g_ntasks > g_ring_cap) {
    g_ring_cap = g_tcap > g_ntasks ? g_tcap : g_ntasks;
    g_ring_next = (uint64_t*)hc_realloc(g_ring_next, g_ring_cap * sizeof(uint64_t));
    g_ring_prev = (uint64_t*)hc_realloc(g_ring_prev, g_ring_cap * sizeof(uint64_t));
    g_ring_in = (bool*)hc_realloc(g_ring_in, g_ring_cap * sizeof(bool));
  }
  for (; g_ring_upto < g_ntasks; g_ring_upto++) {
    uint64_t j = g_ring_upto;
    g_ring_in[j] = g_tasks[j].live != 0;
    if (!g_ring_in[j]) continue;
    g_ring_n++;
    if (g_ring_head < 0) {
      g_ring_head = (int64_t)j;
      g_ring_next[j] = g_ring_prev[j] = j;
      continue;
    }
    uint64_t head = (uint64_t)g_ring_head, tail = g_ring_prev[head];
    g_ring_next[tail] = j;
    g_ring_prev[j] = tail;
    g_ring_next[j] = head;
    g_ring_prev[head] = j;
  }
}

static void ring_leave(uint64_t j) {
  g_ring_in[j] = false;
  g_ring_n--;
  if (g_ring_n == 0) {
    g_ring_head = -1;
    return;
  }
  g_ring_next[g_ring_prev[j]] = g_ring_next[j];
  g_ring_prev[g_ring_next[j]] = g_ring_prev[j];
  if ((int64_t)j == g_ring_head) g_ring_head = (int64_t)g_ring_next[j];
}

// The first member after `last` in table order, going round past the end; -1 for an empty ring.
static int64_t ring_after(uint64_t last) {
  if (g_ring_head < 0) return -1;
  if (last < g_ring_upto && g_ring_in[last]) return (int64_t)g_ring_next[last];
  uint64_t j = (uint64_t)g_ring_head;  // (last has left: rare, a walk of the ring)
  do {
    if (j > last) return (int64_t)j;
    j = g_ring_next[j];
  } while (j != (uint64_t)g_ring_head);
  return g_ring_head;
}

uint64_t task_live_looks;

bool task_any_live() {
  ring_join_new();
  for (; task_live_looks++, g_ring_head >= 0 && !g_tasks[g_ring_head].live;)
    ring_leave((uint64_t)g_ring_head);
  return g_ring_head >= 0;
}

// Picks the next task after `last` (the one that left is looked at last), moving the clock over
// waits. Answers the task's index, -1 when none is live, -2 when every live task waits for good.
static int64_t task_choose(uint64_t last) {
  ring_join_new();
  for (;;) {
    bool any = false, timed = false;
    double timer = INFINITY;  // the earliest wake-up (a sleep of infinite ticks wakes at infinity)
    int64_t at = ring_after(last);
    for (uint64_t seen = 0, n = g_ring_n; seen < n; seen++) {
      uint64_t j = (uint64_t)at;
      at = (int64_t)g_ring_next[j];
      Task& t = g_tasks[j];
      if (!t.live) {
        ring_leave(j);
        continue;
      }
      any = true;
      double wake;
      if (task_ready(t)) {
        if (!(t.pace_gap > 0 && g_clock < t.not_before)) return (int64_t)j;
        wake = t.not_before;  // paced: ready again then
      } else if (t.wait_kind == WAIT_SLEEP) {
        wake = t.wait_arg;
      } else if (t.wait_kind == WAIT_IRQ || (t.wait_kind == WAIT_MBOX && t.has_deadline)) {
        wake = t.wait_arg2;
      } else {
        continue;  // a key waiter and a mailbox waiter without a deadline set no timer
      }
      timed = true;
      timer = std::fmin(timer, wake);
    }
    if (!any) return -1;
    if (!timed) return -2;
    g_clock = timer > g_clock ? timer : g_clock + 1;
  }
}

// The main program's machine back in the loop's hands.
static void main_again(Vm* vm) {
  vm->m = g_main_save;
  g_main_save = Machine{};
  vm->cur = -1;
  vm->user = vm->paid = false;
}

// After a turn: back to the main program when no task is live, else the next task's turn.
static int task_next(Vm* vm, uint64_t last, bool first) {
  int64_t j = task_choose(last);
  if (j == -2) {
    eout("every task is waiting for a key and none can arrive: stopped\n");
    main_again(vm);
    vm->status = 1;
    return HC_STOP;
  }
  if (j < 0) {
    main_again(vm);
    return HC_GO;  // task_run_all's answer 0 is already on the main program's stack
  }
  if (!first) g_clock += 1;
  return task_load(vm, (uint64_t)j);
}

// The end of a turn (the loop's Vm::task_switch).
static int task_switch(Vm* vm, int event) {
  if (vm->cur < 0) {
    // task_run_all in the main program: its machine waits while the tasks run.
    g_why = WHY_RAN_OUT;
    g_main_save = vm->m;
    vm->m = Machine{};
    return task_next(vm, g_ntasks - 1, true);
  }
  uint64_t me = (uint64_t)vm->cur;
  Task& t = g_tasks[me];
  int why = event == TS_END ? WHY_END
            : event == TS_STOP ? (g_why == WHY_NOMEM ? WHY_NOMEM : WHY_FAULT)
                               : g_why;
  g_why = WHY_RAN_OUT;
  t.m = vm->m;
  vm->m = Machine{};
  t.skip_count = vm->paid;
  double used = why == WHY_RAN_OUT ? (double)vm->granted : (double)(vm->granted - vm->budget);
  if (t.has_limit) t.limit_left -= used;
  t.used_total += used;
  mod_charge(t.mod, used);
  if (why == WHY_END && t.live) {
    t.live = 0;
    t.end_why = END_CLOSED;
  } else if (t.live && t.has_limit && t.limit_left <= 0) {
    eout("task '%s' went past its limit and was stopped\n", t.name);
    t.live = 0;
    t.end_why = END_LIMIT;
  }
  t.strikes = why == WHY_RAN_OUT ? t.strikes + 1 : 0;
  if (t.live && t.max_strikes > 0 && t.strikes >= t.max_strikes) {
    eout("task '%s' used %d turns in a row without yielding and was stopped\n", t.name, t.strikes);
    t.live = 0;
    t.end_why = END_LIMIT;
  }
  if (why == WHY_NOMEM && t.live) { t.live = 0; t.end_why = END_NOMEM; }
  if (why == WHY_FAULT && t.live) {
    eout("task '%s' stopped: it faulted\n", t.name);
    t.live = 0;
    t.end_why = END_FAULT;
  }
  if (t.live && t.pace_gap > 0) t.not_before = g_clock + t.pace_gap;
  vm->cur = -1;  // nobody runs while the books are kept
  if (t.live) {
    if (g_task_test_turn) g_task_test_turn(&t);
    mod_enforce(&t);
  }
  Task& u = g_tasks[me];  // (the table does not move here, but read it afresh)
  if (!u.live) task_free(&u);
  hw_storm_service();
  return task_next(vm, me, false);
}

int task_nomem(Vm* vm, const char* msg) {
  if (vm->cur < 0) return hc_fault(vm, 2, "%s", msg);
  g_why = WHY_NOMEM;  // ends silently, as out of memory (end reason 5)
  vm->status = 2;
  return HC_STOP;
}

// ---- builtins ----

static double num(Vm* vm, int k, int i) { return as_num(hc_arg(vm, k, i)); }

// Gives up the running task's turn; the builtin has left its answer (if any) on the stack.
static int give_up(int why) {
  g_why = why;
  return HC_YIELD;
}

int task_block() { return give_up(WHY_YIELD); }

// What the hardware builtins ask of the scheduler: whether a task lives, and irq_recv's wait.
static bool hw_task_live(uint64_t n) {
  Task* t = task_by_no((double)n);
  return t && t->live;
}
static int hw_irq_block(Vm* vm, int line, double ticks) {
  Task& t = g_tasks[vm->cur];
  t.wait_kind = WAIT_IRQ;
  t.wait_arg = line;
  t.has_deadline = 1;
  t.wait_arg2 = g_clock + ticks;
  return give_up(WHY_YIELD);
}

int64_t task_cell_find(Vm* vm, int32_t prog, const Val* name) {
  return name->tag == V_STR ? hc_cell_last(vm->blocks, vm->nb, prog, name->s) : -1;
}

Task& task_new(Vm* vm) {
  if (g_ntasks == g_tcap) {
    g_tcap = g_tcap ? g_tcap * 2 : 8;
    g_tasks = (Task*)hc_realloc(g_tasks, g_tcap * sizeof(Task));
  }
  vm->task_switch = task_switch;
  g_hw_sched = HwSched{hw_task_live, hw_irq_block};
  Task& t = g_tasks[g_ntasks];
  t = Task{};
  return t;
}

static int bi_task_spawn(Vm* vm, int k) {
  if (hc_in_fleet_cell && hc_in_fleet_cell(vm))
    return hc_fault(vm, 1, "spawn only works outside a fleet cell");
  const Val* cell = hc_arg(vm, k, 0);
  int64_t bi = task_cell_find(vm, vm->ops[vm->m.from].prog, cell);
  if (bi < 0)
    return hc_fault(vm, 2, "hc_exec: spawn of unknown cell '%s'", cell->tag == V_STR ? cell->s : "");
  int32_t mod = vm->cur >= 0 ? g_tasks[vm->cur].mod : 0;  // before the table may move
  Task& t = task_new(vm);
  t.trusted = g_ntasks == 0;
  hw_apply(g_ntasks + 1, t.trusted);
  t.prog = vm->blocks[bi].prog;
  if (g_task_test_user && strncmp(vm->blocks[bi].name, "user_", 5) == 0) t.prog = g_task_test_user;
  t.user = t.prog != 0;
  t.parent = task_cur_no();
  t.mod = mod;
  size_t nv = (size_t)k - 2;
  Machine& m = t.m;
  if (!machine_init(m, HC_STACK_ROOM + nv)) hc_out_of_memory();
  for (size_t i = 0; i < nv; i++) m.stk[i] = v_copy(hc_arg(vm, k, 2 + (int)i));
  m.sp = nv;
  m.from = vm->blocks[bi].first + 1;
  t.live = 1;
  double lim = num(vm, k, 1);
  t.has_limit = lim > 0;
  t.limit_left = t.has_limit ? lim : 0;
  t.name = vm->blocks[bi].name;
  g_ntasks++;
  return hc_bi_return(vm, k, v_float((double)g_ntasks));
}

static int bi_task_run_all(Vm* vm, int k) {
  if (vm->cur >= 0) return hc_fault(vm, 2, "run_all() only works outside a task");
  if (!task_any_live()) return hc_bi_return(vm, k, v_float(0));
  if (hc_push(vm, v_float(0)) != HC_GO) return HC_STOP;  // the answer once every task has ended
  return give_up(WHY_YIELD);
}

static int bi_task_yield(Vm* vm, int k) {
  if (hc_bi_return(vm, k, v_float(0)) != HC_GO) return HC_STOP;
  return vm->cur >= 0 ? give_up(WHY_YIELD) : HC_GO;
}

static int bi_task_me(Vm* vm, int k) { return hc_bi_return(vm, k, v_float((double)task_cur_no())); }

static int bi_task_user(Vm* vm, int k) {
  Task* t = task_by_no(num(vm, k, 0));
  return hc_bi_return(vm, k, v_float(t ? t->user : -1));
}

static int bi_task_prog(Vm* vm, int k) {
  Task* t = task_by_no(num(vm, k, 0));
  return hc_bi_return(vm, k, v_float(t ? t->prog : -1));
}

static int bi_task_close(Vm* vm, int) {
  if (vm->cur < 0) return hc_fault(vm, 1, "close only works inside a task");
  return give_up(WHY_END);
}

static int bi_task_kill(Vm* vm, int k) {
  Task* t = task_by_no(num(vm, k, 0));
  Task* me = task_cur();
  if (t && me && me->user) {
    uint64_t my_no = task_cur_no();
    bool ok = t == me || t->parent == my_no || (me->prog != 0 && t->user && t->prog == me->prog);
    if (!ok) return hc_fault(vm, 2, "hc_exec: a program may stop only the tasks it started");
  }
  if (t) task_end_now(t, END_KILLED);
  return hc_bi_return(vm, k, v_float(0));
}

static int bi_task_pace(Vm* vm, int k) {
  Task* t = task_by_no(num(vm, k, 0));
  double g = num(vm, k, 1);
  if (t) t->pace_gap = g > TASK_PACE_MAX ? TASK_PACE_MAX : g > 0 ? g : 0;
  return hc_bi_return(vm, k, v_float(0));
}

static int bi_task_state(Vm* vm, int k) {
  Task* t = task_by_no(num(vm, k, 0));
  static const int state[] = {1, 2, 3, 4, 4, 5, 6};
  return hc_bi_return(vm, k, v_float(!t ? 0 : t->live ? 1 : state[t->end_why]));
}

static int bi_task_steps(Vm* vm, int k) {
  Task* t = task_by_no(num(vm, k, 0));
  return hc_bi_return(vm, k, v_float(t ? t->used_total : -1));
}

static int bi_now_ticks(Vm* vm, int k) { return hc_bi_return(vm, k, v_float(g_clock)); }

static int bi_sleep_ticks(Vm* vm, int k) {
  if (vm->cur < 0) return hc_fault(vm, 1, "sleep_ticks only works inside a task");
  double n = num(vm, k, 0);
  Task& t = g_tasks[vm->cur];
  t.wait_kind = WAIT_SLEEP;
  t.wait_arg = g_clock + (n > 0 ? n : 0);
  hc_bi_return(vm, k, v_float(0));
  return give_up(WHY_YIELD);
}

static int bi_wait_key(Vm* vm, int) {
  if (vm->cur < 0) return hc_fault(vm, 1, "wait_key only works inside a task");
  g_tasks[vm->cur].wait_kind = WAIT_KEY;
  return give_up(WHY_YIELD);
}

static int bi_mouse_poll(Vm* vm, int k) { return hc_bi_return(vm, k, v_list(hcl_new(0))); }

static int bi_patience(Vm* vm, int k) {
  if (vm->cur < 0) return hc_fault(vm, 1, "patience only works inside a task");
  double n = num(vm, k, 0);
  Task& t = g_tasks[vm->cur];
  t.max_strikes = n > 0 ? (int32_t)hc_num_i(n, 0, INT32_MAX) : 0;
  t.strikes = 0;
  return hc_bi_return(vm, k, v_float(0));
}

static const BiEntry TASK[] = {
    {"task_spawn", 2, 1 << 20, bi_task_spawn},
    {"task_run_all", 0, 0, bi_task_run_all},
    {"task_yield", 0, 0, bi_task_yield},
    {"task_me", 0, 0, bi_task_me},
    {"task_user", 1, 1, bi_task_user},
    {"task_prog", 1, 1, bi_task_prog},
    {"task_close", 0, 0, bi_task_close},
    {"task_kill", 1, 1, bi_task_kill},
    {"task_pace", 2, 2, bi_task_pace},
    {"task_state", 1, 1, bi_task_state},
    {"task_steps", 1, 1, bi_task_steps},
    {"now_ticks", 0, 0, bi_now_ticks},
    {"sleep_ticks", 1, 1, bi_sleep_ticks},
    {"wait_key", 0, 0, bi_wait_key},
    {"mouse_poll", 0, 0, bi_mouse_poll},
    {"patience", 1, 1, bi_patience},
};
extern const BiFamily bi_task_family = bi_family("task", TASK);
