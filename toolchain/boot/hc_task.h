// Tasks, the scheduler and the system's books that outlive a task: mailboxes, modules, plugs.
//
// Tasks take turns inside the one interpreter loop: a turn is TASK_TURN counted steps (calls and
// backward jumps, never time), so every run switches at the same operations. Time is a virtual
// clock that moves one tick per switch and jumps to the earliest wake-up when every task waits.
// The tables are plain arrays with named capacities; the system picture walks them in slot order.
#pragma once
#include <cstdint>

#include "hc_vm.h"

// ---- tasks ----

enum : int { WAIT_NONE = 0, WAIT_SLEEP = 1, WAIT_KEY = 2, WAIT_MBOX = 3, WAIT_IRQ = 5 };
enum : int { END_LIVE = 0, END_CLOSED = 1, END_KILLED = 2, END_LIMIT = 3, END_NOMEM = 5,
             END_FAULT = 6 };
constexpr double TASK_PACE_MAX = 200;

struct Task {
  Machine m;           // its registers while it is not running (zero while it runs)
  int32_t live;
  int32_t skip_count;  // the next counted step was paid in the turn that ran out
  int32_t has_limit;
  int32_t end_why;
  double pace_gap, not_before, used_total;
  int32_t wait_kind;
  double wait_arg;     // wake-up tick (sleep), mailbox slot (mailbox)
  uint64_t wait_gen;   // the waited mailbox slot's generation (a released slot is not the same box)
  int32_t strikes, max_strikes;
  int32_t has_deadline;
  double wait_arg2;    // deadline tick
  double limit_left;
  const char* name;    // the cell's own name text
  int32_t trusted;     // init: the first task of the run
  int32_t user;
  int32_t prog;
  uint64_t parent;     // task number of the spawner, 0 the main program
  uint64_t last_from;  // sender of the last message received
  int32_t mod;         // module, 0 the boot system
  int32_t last_box;    // 1 + mailbox slot of the last message received, 0 none
  int32_t freed;       // what it held was given back
};

extern Task* g_tasks;
extern uint64_t g_ntasks;
extern double g_clock;

// The task that runs now (nullptr in the main program), and its number (0 the main program).
Task* task_cur();
uint64_t task_cur_no();
// The task a number names (whole, 1 .. tasks spawned), or nullptr.
Task* task_by_no(double id);
// Gives back what an ended task holds (stack, variables, private and user mailboxes).
void task_free(Task* t);
// Marks a live task ended with a reason; frees it unless it is the running one.
void task_end_now(Task* t, int why);
// Whether any task is live (asked of the ring of tasks that may be, not of the whole table), and
// the task records it looked at in all (tests: a few per call, however many tasks ended before).
bool task_any_live();
extern uint64_t task_live_looks;

// A blocking builtin gives up the running task's turn: the turn is charged the steps it used and
// is no strike. The builtin has set the task's wait; answers HC_YIELD.
int task_block();

// The last cell of that program with that name (a string), or -1.
int64_t task_cell_find(Vm* vm, int32_t prog, const Val* name);
// The next record of the task table, all zero (the table grows when full; the scheduler is set
// up): the spawner fills it and then counts it in g_ntasks.
Task& task_new(Vm* vm);
// A new module named name inside parent, or 0 when the table is full or memory runs out.
int32_t mod_make(const char* name, int32_t parent);

// Tests only: when not 0, cells whose name begins "user_" are spawned as user tasks of this
// program number, as the run-time program loader's cells will be.
extern int32_t g_task_test_user;
// Tests only: when set, called at the end of every turn of a task still live, right before the
// module limits are checked.
extern void (*g_task_test_turn)(const Task* t);

// A builtin that cannot get memory for the program's data (a list push): in the main program the
// fault with msg, status 2; in a task the task ends silently as out of memory. Answers HC_STOP.
int task_nomem(Vm* vm, const char* msg);

// Frees every table (tests run many programs in one process); hc_run_free calls it.
void hc_task_reset();

// ---- mailboxes ----

constexpr int MBOX_MAX = 4096;
constexpr uint64_t MBOX_MIN = 8;
constexpr uint64_t MBOX_CAP = 4096;
constexpr int DEFBOX_MAX = 8;
constexpr int USER_BOX_MAX = 4;

struct Mbox {
  char* name;          // nullptr: a free slot (shown as the one-byte free marker)
  Val* q;
  uint64_t* from;
  uint64_t owner, head, n, cap, prog;
  int32_t fresh;
  uint64_t gen;        // goes up each time the slot is released
};
extern Mbox g_mbox[MBOX_MAX];
extern int g_nmbox;

int mbox_find(const char* name, bool* made = nullptr);
int mbox_lookup(const char* name);   // without making it
void mbox_release(int i);
// Releases the mailboxes private to the task ("g.N." names) and, for a user task, those it owns.
void mbox_release_for(uint64_t task, bool user);
// What task ends and new mailboxes cost: the calls, the mailboxes released and the free slots
// asked for (tests: no walk of the table per task or per mailbox).
extern uint64_t mbox_slot_looks;
// Makes task the owner of mailbox i.
void mbox_claim(int i, uint64_t task);
bool box_private_ok(const char* name, uint64_t task);
bool defbox_has(const char* name);
// Takes the oldest message of mailbox i (the waiter's answer), recording its sender in t.
Val mbox_take(int i, Task* t);
// Empties the mailbox table and forgets the names opened to programs.
void msg_tables_reset();

// ---- modules and plugs ----

constexpr int MOD_MAX = 1024;
constexpr int PLUG_MAX = 512;
constexpr int PLUG_LINKS = 8;
constexpr int PLUG_NAME_MAX = 40;
constexpr int USER_PLUG_MAX = 3;

struct Mod {
  int32_t id;
  char* name;          // nullptr: a free slot
  int32_t parent;
  double mem_limit, step_limit;
  double steps;        // steps used by every task, live or ended, whose module is inside this one
};
struct Plug {
  char* name;          // nullptr: a free slot
  char* kind;
  int32_t provider;
  int32_t plugged[PLUG_LINKS];
  int32_t nplugged;
};
extern Mod g_mods[MOD_MAX];
extern Plug g_plugs[PLUG_MAX];

Plug* plug_find(const char* name);
// A plug's name goes in and out through these, which keep the plugs' names for plug_find: the
// free slot p takes the malloc'd name; plug_clear frees the plug's texts and the slot.
void plug_name(Plug& p, char* name);
void plug_clear(Plug& p);
int kind_shape(const char* kind);
bool shape_ok(int shape, const Val* v);
bool plug_allowed(const char* name, int32_t m);
// Removes every module that no live task is inside (and so everything inside it).
void mod_prune();
// At the end of every turn of a task in module mod: its `used` steps count for that module and
// every module it is inside.
void mod_charge(int32_t mod, double used);
// At the end of a live task's turn: stops the modules over their limits (may end t).
void mod_enforce(Task* t);
void mod_tables_reset();
