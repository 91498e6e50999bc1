// The interpreter's state: one machine state (value stack, slot table, frames) that a task can
// save and restore, the run-wide state around it, and the answers an operation or builtin gives
// the loop. Faults never exit the process from inside: they print, set a status and unwind to the
// loop, which ends the run (main program) or only the task.
#pragma once
#include "hc_load.h"
#include "hc_val.h"

// One variable of a frame. k names the variable; it points at the interned name, which lives for
// the whole run, so a slot needs no copy of its own.
struct Slot {
  const char* k;
  int32_t sid;
  uint32_t below;    // the name's entry in Machine::at before this slot took it, back when it goes
  Val v;             // always owned
};

constexpr size_t HC_STACK_ROOM = 1024;
constexpr size_t HC_SLOTS_ROOM = 256;
constexpr size_t HC_SLOTS_MAX = 262144;
constexpr size_t HC_DEPTH_ROOM = 256;
constexpr size_t HC_DEPTH_MAX = 1048576;
constexpr int TASK_TURN = 1000;

// Everything a task needs to stop and go on later: swapping tasks is copying this record.
struct Machine {
  Val* stk; size_t sp, scap;
  Slot* slots; size_t nslots, slcap;
  size_t* frame_lo;   // per depth, the frame's first slot
  size_t* ret_stack;  // per depth, the operation to resume at
  size_t* stk_base;   // per depth above 0, the stack height below the callee's arguments
  size_t dcap;        // room of the three depth tables
  size_t depth;
  size_t from;        // the operation to run next
  bool dipped;        // the current callee popped below its stack base (see hc_exec.cpp)
  // Per name id, the slot of that name in the top frame (see hc_exec.cpp): trusted only when it
  // lies in the top frame on a slot carrying the id. nat entries, grown as ids come. scan: the
  // index is kept but not read, frames are searched slot by slot (hc_var_index off).
  uint32_t* at; uint32_t nat;
  bool scan;
};

// What an operation or builtin answers the loop.
enum : int {
  HC_GO = 0,      // carry on
  HC_STOP = 1,    // stop with vm->status (a fault already printed, fail, exit)
  HC_YIELD = 2,   // the task gives up its turn (tasks)
};

struct Vm {
  Machine m;                // the running machine
  Op* ops; size_t nops, opcap;
  Block* blocks; size_t nb, bcap;
  int cur;                  // running task index, -1 the main program
  int64_t budget, granted;  // steps left in and given to the running task's turn
  bool paid;                // the next counted step was counted before the turn ended
  bool user;                // the running task is a user task
  Val result;               // the last answer an output produced
  bool printed;             // the answer has been printed
  int status;               // exit status of a stop
  bool whole_process;       // the stop ends the process even inside a task (stack underflow)
  const char* label;        // the artifact's path, for messages
  // Hooks for what plugs in later; nullptr when absent.
  // A cell with a native binding: answers HC_GO with *done set when the machine code ran and
  // pushed its answer, HC_GO with *done clear to interpret the call, HC_STOP on a refusal.
  int (*native_call)(Vm* vm, Block* b, int k, bool* done);
  // The scheduler, called when the running task's turn ends (TS_TURN: its steps ran out, or a
  // builtin answered HC_YIELD; m.from is where it goes on), its entry cell answered or ended
  // (TS_END), or it stopped (TS_STOP: a fault, fail or exit; vm->status says which). It saves
  // and swaps vm->m and answers HC_GO to go on with whatever machine vm->m now holds, or HC_STOP
  // to end the run with vm->status.
  int (*task_switch)(Vm* vm, int event);
};
enum : int { TS_TURN = 0, TS_END = 1, TS_STOP = 2 };

extern Vm* g_vm;  // the running interpreter (one per process)

// Faults and stops: print the message (through eout, with a line feed added), set vm->status and
// answer HC_STOP for the caller to return straight to the loop.
int hc_fault(Vm* vm, int status, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int hc_stop(Vm* vm, int status);

// Stack access for operations and builtins.
int hc_stack_grow(Vm* vm);   // HC_GO, or HC_STOP after the overflow fault
inline int hc_push(Vm* vm, Val v) {
  Machine& m = vm->m;
  if (m.sp == m.scap && hc_stack_grow(vm) != HC_GO) { v_free(&v); return HC_STOP; }
  m.stk[m.sp++] = v;
  return HC_GO;
}

// Writes into a list or organ box (implant, write_field, push): the box is written in place only
// when nobody else holds it. Given the popped reference, answers the box to write, owned by the
// answer: the same box (with a real reference of its own) or a private fork.
Val hc_write_target(Vm* vm, Val* popped);
// The interpreter's alias count: stack values plus current-frame slots naming the box.
size_t hc_alias_count(Vm* vm, const Val* box);
// Frame slots looked at one by one (a frame searched for a name, alias counts), for tests.
extern uint64_t hc_slot_looks;
// On (the default): machines made from now on find variables through their index (Machine::at).
// Tests turn it off to compare with the frame searched slot by slot.
extern bool hc_var_index;
// The same test for a list box: true when at most one of m.stk[0, sp) and the top frame's slots
// names l. owner (nullptr when unknown) is a slot of the top frame that may hold l: slots own
// what they hold, so when l has no share and owner holds it no other slot names it.
inline bool hc_list_alone(const Machine& m, size_t sp, const Slot* owner, const List* l) {
  size_t c = 0;
  for (size_t i = 0; i < sp; i++) c += m.stk[i].tag == V_LIST && m.stk[i].list == l;
  if (c > 1) return false;
  if (owner && !m.scan && l->shr == 0 && owner->v.tag == V_LIST && owner->v.list == l) return c == 0;
  size_t lo = m.frame_lo[m.depth];
  hc_slot_looks += m.nslots - lo;
  for (size_t i = lo; i < m.nslots; i++) c += m.slots[i].v.tag == V_LIST && m.slots[i].v.list == l;
  return c <= 1;
}
// The slot of the top frame that the operation at index `at` stores into, when it is a hold of a
// variable the frame binds; nullptr otherwise (the owner to hand hc_list_alone: `q = push(q, x)`).
Slot* hc_store_slot(Vm* vm, size_t at);

// `s = s + t`, `s = concat(s, x)`, `s = s_put(s, ...)`: when a (a borrow on the stack) names the
// box of the variable that `hold` (the next operation) stores into, nothing else holds that box
// and no other value on the stack names it, makes the box len bytes long in place (len at least
// a's length; the bytes after a's are the caller's to write), points the variable and a at it and
// answers its bytes; else changes nothing and answers nullptr. hc_append_in_place appends n bytes
// at p (which must not lie in a's box) that way and answers whether it did.
char* hc_grow_in_place(Machine& m, Op* hold, Val& a, size_t len);
bool hc_append_in_place(Machine& m, Op* hold, Val& a, const char* p, size_t n);

// A fresh machine (a task's, or the main program's) with the first rooms; false when the value
// stack cannot be had. machine_free releases every value it holds and its tables.
bool machine_init(Machine& m, size_t stack_room);
void machine_free(Machine& m);
// Indexes the variables of a machine whose slots and frames (in order) were filled in whole: a
// restored picture.
void machine_index(Machine& m);

// Runs an artifact: loads it as program 0, finds the entry cell, runs, prints the answer.
// Answers the exit status: 0 answered, 2 refused, no entry or a fault, N for exit(N).
int hc_run(char* text, size_t len, const char* label, const char* want_entry);
// Frees everything the last hc_run kept (tests and the fuzzer run many in one process).
void hc_run_free();
