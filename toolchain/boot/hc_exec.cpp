// The interpreter: one loop over the decoded operations, one value stack, one slot table divided
// into call frames. Faults print, set vm->status and leave the loop through HC_STOP; nothing in
// here ends the process.
//
// Borrows. Reading a variable pushes a borrow of its slot's value, and a borrow must never outlive
// the box. Two places could let one dangle in an artifact the compiler would not write: storing
// over a variable whose old box dies while a borrow of it is still on the stack, and returning
// from a cell that leaves borrows of its own frame on the stack. Both turn such borrows into
// references of their own first. To find the second case cheaply each frame remembers its stack
// base (the height below its arguments); a pop below it marks the machine `dipped`, and a return
// scans the stack only when the callee left values above its base or dipped below it.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "bi_core.h"
#include "hc_builtin.h"
#include "hc_out.h"
#include "hc_prog.h"
#include "hc_task.h"

Vm* g_vm = nullptr;
int g_nargs = 0;
char** g_args = nullptr;
const char* g_artifact_path = "";

#if defined(__GNUC__)
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define LIKELY(x) (x)
#define UNLIKELY(x) (x)
#endif

int hc_fault(Vm* vm, int status, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n >= (int)sizeof buf) {
    char* big = (char*)hc_alloc((size_t)n + 1);
    va_start(ap, fmt);
    vsnprintf(big, (size_t)n + 1, fmt, ap);
    va_end(ap);
    eout("%s\n", big);
    free(big);
  } else if (n >= 0) {
    eout("%s\n", buf);
  }
  vm->status = status;
  return HC_STOP;
}

int hc_stop(Vm* vm, int status) {
  vm->status = status;
  return HC_STOP;
}

int hc_stack_grow(Vm* vm) {
  Machine& m = vm->m;
  size_t room = m.scap * 2;
#ifdef HC_FUZZ_STEPS
  if (room > (size_t(1) << 20)) room = 0;  // the fuzzer's memory is bounded: fail as no memory would
#endif
  Val* s = room > m.scap && room <= SIZE_MAX / sizeof(Val)
               ? (Val*)realloc(m.stk, room * sizeof(Val)) : nullptr;
  if (!s) return hc_fault(vm, 2, "hc_exec: stack overflow (cannot grow past %zu slots)", m.scap);
  m.stk = s;
  m.scap = room;
  return HC_GO;
}

// The fuzz target bounds a run by its calls and backward jumps, gates included (the main program
// never counts steps, so a loop would otherwise run for ever).
#ifdef HC_FUZZ_STEPS
static long g_fuzz_steps;
#define FUZZ_STEP() \
  do { if (++g_fuzz_steps > HC_FUZZ_STEPS) FAULT("hc_exec: fuzz step limit"); } while (0)
#else
#define FUZZ_STEP() do {} while (0)
#endif

static const Val kZero = {V_FLOAT, 1, 0.0, nullptr, 0, nullptr, nullptr};
static const Val kOne = {V_FLOAT, 1, 1.0, nullptr, 0, nullptr, nullptr};

static inline bool is_box(const Val& v) { return v.tag >= V_STR && v.tag <= V_ORGAN; }
static inline void release(Val& v) {
  if (is_box(v) && v.owned) v_free(&v);
}

uint64_t hc_slot_looks = 0;
bool hc_var_index = true;

// Variables. A frame's slots are appended in the order its holds first run, not in the cell's
// text order (a body that binds may be skipped, or run later), so the slot an operation remembers
// (Op::sidx) may carry another name. Machine::at finds the slot in one step instead of a search
// of the frame: a slot appended takes its name's entry, keeping the old one in Slot::below, and
// drop_frame puts the old ones back. A frame binds a name once (a hold appends only when the
// name is not bound), so an entry that lies in the top frame on a slot of its name is the
// variable, and any other entry means the top frame does not bind the name.

__attribute__((noinline)) static void grow_index(Machine& m, int32_t sid) {
  uint32_t room = m.nat ? m.nat : 64;
  while (room <= (uint32_t)sid) room *= 2;
  m.at = (uint32_t*)hc_realloc(m.at, room * sizeof(uint32_t));
  memset(m.at + m.nat, 0, (room - m.nat) * sizeof(uint32_t));
  m.nat = room;
}

// Enters slot i, whose name the top frame did not bind, in the index. (Kept in scan mode too, where
// nothing reads it, so that appending and dropping need not ask.)
static inline void index_slot(Machine& m, size_t i) {
  Slot& s = m.slots[i];
  if (UNLIKELY((uint32_t)s.sid >= m.nat)) grow_index(m, s.sid);
  s.below = m.at[s.sid];
  m.at[s.sid] = (uint32_t)i;
}

// The first slot of the top frame (slots flo on) that carries sid, nullptr when there is none.
// (Always inlined and grow_index never: the loop's hot paths come out shorter, by callgrind.)
__attribute__((always_inline)) static inline Slot* frame_slot(Machine& m, size_t flo, int32_t sid) {
  if (LIKELY(!m.scan)) {
    if ((uint32_t)sid < m.nat) {
      size_t i = m.at[sid];
      if (i >= flo && i < m.nslots && m.slots[i].sid == sid) return &m.slots[i];
    }
    return nullptr;
  }
  for (size_t i = flo; i < m.nslots; i++) {
    hc_slot_looks++;
    if (m.slots[i].sid == sid) return &m.slots[i];
  }
  return nullptr;
}

// A variable operation's slot when the one it remembers carries another name: the index's, which
// it remembers from then on (so the fast paths, which check only the remembered slot, find it at
// its next run); nullptr when the top frame does not bind the name.
static inline Slot* lookup_slot(Machine& m, Op* op) {
  size_t lo = m.frame_lo[m.depth];
  Slot* s = frame_slot(m, lo, op->sid);
  if (s && !m.scan) op->sidx = (int32_t)(s - m.slots - lo);
  return s;
}

static inline Slot* find_slot(Machine& m, Op* op) {
  size_t i = m.frame_lo[m.depth] + (size_t)op->sidx;
  if (op->sidx >= 0 && i < m.nslots && m.slots[i].sid == op->sid) return &m.slots[i];
  return lookup_slot(m, op);
}

void machine_index(Machine& m) {
  for (size_t d = 0; d <= m.depth; d++) {
    size_t lo = m.frame_lo[d], hi = d < m.depth ? m.frame_lo[d + 1] : m.nslots;
    for (size_t i = lo; i < hi; i++) {
      // A name a picture gives twice in one frame: the first slot is the variable; the second
      // puts back what the first does, so the frame's end leaves the entry as it found it.
      Slot& s = m.slots[i];
      size_t e = (uint32_t)s.sid < m.nat ? m.at[s.sid] : i;
      if (e >= lo && e < i && m.slots[e].sid == s.sid) s.below = m.slots[e].below;
      else index_slot(m, i);
    }
  }
}

Slot* hc_store_slot(Vm* vm, size_t at) {
  if (at >= vm->nops || vm->ops[at].code != OP_HOLD) return nullptr;
  return find_slot(vm->m, &vm->ops[at]);
}

size_t hc_alias_count(Vm* vm, const Val* box) {
  Machine& m = vm->m;
  size_t c = 0;
  for (size_t i = 0; i < m.sp; i++) c += (size_t)v_samebox(&m.stk[i], box);
  // Slots own what they hold, so of a box with no share (v_unique) at most one slot names it: when
  // the variable the next operation stores into holds it (`q[i] = x`, `r.f = x`), the frame
  // holds it once and no other slot need be looked at.
  const Slot* owner = v_unique(box) && !m.scan ? hc_store_slot(vm, m.from + 1) : nullptr;
  if (owner && v_samebox(&owner->v, box)) return c + 1;
  size_t lo = m.frame_lo[m.depth];
  hc_slot_looks += m.nslots - lo;
  for (size_t i = lo; i < m.nslots; i++) c += (size_t)v_samebox(&m.slots[i].v, box);
  return c;
}

Val hc_write_target(Vm* vm, Val* popped) {
  if (v_unique(popped) && (popped->owned || hc_alias_count(vm, popped) <= 1)) {
    Val t = *popped;
    if (!t.owned) {
      // Written in place through a borrow: the answer is a reference of its own, which the hold
      // that stores it back gives up again. Without it, `output implant(q, ...)` would hand out
      // a box that the frame's release frees.
      if (t.tag == V_LIST) t.list->shr++;
      else if (t.tag == V_ORGAN) t.organ->shr++;
      t.owned = 1;
    }
    return t;
  }
  Val f = v_fork(popped);
  release(*popped);
  return f;
}

// Turns the borrows in stk[lo, hi) that name `box` (or every borrow when box is null) into
// references of their own.
static void own_borrows(Machine& m, size_t lo, const Val* box) {
  for (size_t i = lo; i < m.sp; i++) {
    Val& v = m.stk[i];
    if (v.owned) continue;
    if (!is_box(v)) { v.owned = 1; continue; }
    if (!box || v_samebox(&v, box)) v = v_dup(&v);
  }
}

// Drops the current frame: releases its slots, first owning any borrow of them left on the stack.
static inline void drop_frame(Machine& m) {
  size_t base = m.stk_base[m.depth];
  if (UNLIKELY(m.dipped || m.sp > base)) own_borrows(m, m.dipped ? 0 : base, nullptr);
  size_t lo = m.frame_lo[m.depth];
  for (size_t i = lo; i < m.nslots; i++) {
    m.at[m.slots[i].sid] = m.slots[i].below;
    release(m.slots[i].v);
  }
  m.nslots = lo;
  m.depth--;
  if (m.depth == 0) m.dipped = false;
}

static int grow_depth(Vm* vm) {
  Machine& m = vm->m;
  if (m.dcap >= HC_DEPTH_MAX) return hc_fault(vm, 2, "hc_exec: dispatch depth exceeded");
  size_t room = m.dcap * 2 > HC_DEPTH_MAX ? HC_DEPTH_MAX : m.dcap * 2;
  size_t* a = (size_t*)realloc(m.frame_lo, room * sizeof(size_t));
  if (a) m.frame_lo = a;
  size_t* b = a ? (size_t*)realloc(m.ret_stack, room * sizeof(size_t)) : nullptr;
  if (b) m.ret_stack = b;
  size_t* c = b ? (size_t*)realloc(m.stk_base, room * sizeof(size_t)) : nullptr;
  if (!c) return hc_fault(vm, 2, "hc_exec: dispatch depth exceeded (no memory to grow it)");
  m.stk_base = c;
  m.dcap = room;
  return HC_GO;
}

static int add_slot(Vm* vm, const Op* op, Val v) {
  Machine& m = vm->m;
  if (m.nslots == m.slcap) {
    if (m.slcap >= HC_SLOTS_MAX) {
      release(v);
      return hc_fault(vm, 2, "hc_exec: slot table exhausted");
    }
    size_t room = m.slcap * 2 > HC_SLOTS_MAX ? HC_SLOTS_MAX : m.slcap * 2;
    Slot* s = (Slot*)realloc(m.slots, room * sizeof(Slot));
    if (!s) {
      release(v);
      return hc_fault(vm, 2, "hc_exec: slot table exhausted (no memory to grow it)");
    }
    m.slots = s;
    m.slcap = room;
  }
  m.slots[m.nslots] = Slot{interned_names[op->sid], op->sid, 0, v};
  index_slot(m, m.nslots++);
  return HC_GO;
}

static bool guard_passes(const Op* op, const Val& v) {
  switch (op->guard) {
    case G_FLOAT: return v.tag == V_FLOAT;
    case G_STR: return v.tag == V_STR;
    case G_LIST: return v.tag == V_LIST;
    case G_ORGAN: return v.tag == V_ORGAN;
    case G_NIL: return v.tag == V_NIL || v.tag > V_NIL || v.tag < 0;
    case G_BOOL: return v.tag == V_FLOAT && (v.f == 0 || v.f == 1);
    default: return v.tag == V_ORGAN;
  }
}

static bool vals_equal(const Val& a, const Val& b) {
  if (a.tag != b.tag) return false;
  if (a.tag == V_STR) return strcmp(a.s, b.s) == 0;
  return as_num(&a) == as_num(&b);
}

static void print_answer(Vm* vm, const Val& v) {
  print_val(&v);
  out_bytes("\n", 1);
  vm->printed = true;
}

// Strings change in place only here: `s = s + t`, `s = concat(s, x)`, `s = s_put(s, ...)`,
// `s = s_putf(s, ...)`, where s's box is the variable's alone and no other value on the stack
// names it. The result is what the operation and the hold would give; the box is made longer
// (realloc, its room at least doubling) instead of copied, so building a long text costs linear
// time. Answers nullptr when the case does not apply.
char* hc_grow_in_place(Machine& m, Op* hold, Val& a, size_t len) {
  if (a.owned || a.tag != V_STR || hold->code != OP_HOLD || len < a.slen) return nullptr;
  StrBox* box = str_box(a.s);
  if (box->rc != 1) return nullptr;
  Slot* s = find_slot(m, hold);
  if (!s || s->v.s != a.s) return nullptr;
  for (size_t i = 0; i < m.sp; i++)
    if (&m.stk[i] != &a && m.stk[i].tag == V_STR && m.stk[i].s == a.s) return nullptr;
  if (len > SIZE_MAX / 4) return nullptr;  // (the copy that takes over reports the memory)
  size_t need = STR_HDR + len + 1, have = malloc_usable_size(box);
  if (have < need) {
    size_t room = need > 2 * have ? need : 2 * have;
    box = (StrBox*)hc_realloc(box, room < 64 ? 64 : room);
  }
  char* bytes = (char*)box + STR_HDR;
  bytes[len] = 0;
  box->cc = HC_NO_CHAR; box->mq = 0; box->mo = 0;
  s->v.s = a.s = bytes;
  s->v.slen = a.slen = len;
  return bytes;
}

bool hc_append_in_place(Machine& m, Op* hold, Val& a, const char* p, size_t n) {
  size_t at = a.slen;
  char* bytes = hc_grow_in_place(m, hold, a, at + n);
  if (!bytes) return false;
  if (n) memcpy(bytes + at, p, n);
  return true;
}

// A simple operand of a fused run as a number: a pulse, or a resolved sense of a number.
// (The machine is read only for a variable: a pulse needs neither the slots nor their count.)
static inline bool simple_number(const Op* a, const Machine& m, size_t flo, double* out) {
  if (a->code == OP_PULSE) { *out = a->a1; return true; }
  size_t i = flo + (size_t)a->sidx;
  const Slot* slots = m.slots;
  if (UNLIKELY(i >= m.nslots || slots[i].sid != a->sid || slots[i].v.tag != V_FLOAT)) return false;
  *out = slots[i].v.f;
  return true;
}

// One operand of a wide fused run (see fuse_runs), w operations long: a simple operand (1), the
// length of a variable (sense, builtin len/1: 2), or a number item of a variable's list (sense, a
// simple operand as the index, probe: 3). False when the operations would not give a number
// that way: the run then goes one by one.
static inline bool wide_operand(const Op* a, unsigned w, const Machine& m, size_t flo, double* out) {
  const Slot* slots = m.slots;
  size_t nslots = m.nslots;
  if (w == 1) return simple_number(a, m, flo, out);
  size_t i = flo + (size_t)a->sidx;
  if (UNLIKELY(i >= nslots || slots[i].sid != a->sid)) return false;
  const Val& v = slots[i].v;
  if (w == 2) {
    *out = v.tag == V_LIST ? (double)v.list->n
         : v.tag == V_STR ? (double)hc_val_chars(v.s, v.slen) : 0.0;
    return true;
  }
  double x;
  if (v.tag != V_LIST || !simple_number(a + 1, m, flo, &x)) return false;
  int64_t k = hc_num_i(x, -HC_IDX_MAX, HC_IDX_MAX);
  if (k < 0 || (uint64_t)k >= v.list->n || v.list->items[k].tag != V_FLOAT) return false;
  *out = v.list->items[k].f;
  return true;
}

// A value to store: an owned value as it is, a borrow as a same-task copy.
static inline Val own(const Val& v) {
  if (v.owned) return v;
  if (!is_box(v)) { Val r = v; r.owned = 1; return r; }
  return v_dup(&v);
}
// The same, written straight into place (copying whole values through a temporary makes the
// processor wait on half-written copies in the hot paths).
static inline void own_into(Val& dst, const Val& src) {
  dst = src;
  if (!dst.owned) {
    if (is_box(dst)) dst = v_dup(&src);
    else dst.owned = 1;
  }
}

// The loop. Runs vm->m from m.from until the main program answers, runs past the last operation
// or stops, and answers the run's status; or sets *again when the scheduler swapped the machine,
// for run_loop to go on with the new one (any int is a status: exit(-1) answers -1). The stack pointer, the next operation and the frame's
// bounds live in locals; SPILL writes them back before anything that reads the machine, FILL
// reads them again after anything that may change it.
static int run_slice(Vm* vm, bool* again) {
  Machine* m = &vm->m;
  Op* ops = vm->ops;
  size_t nops = vm->nops;
  size_t from = m->from;
  Val* stk = m->stk;
  size_t sp = m->sp;
  size_t lim = m->depth > 0 && !m->dipped ? m->stk_base[m->depth] : 0;  // see the top of the file
  size_t flo = m->frame_lo[m->depth];
  Op* op;

  static void* const jump[OP_XCODES] = {
      &&l_unknown, &&l_pulse, &&l_pulse_str, &&l_sense, &&l_hold, &&l_grow_organ, &&l_read_field,
      &&l_write_field, &&l_grow_list, &&l_probe, &&l_implant, &&l_combine, &&l_subtract,
      &&l_scale, &&l_divide, &&l_eq, &&l_ne, &&l_lt, &&l_le, &&l_gt, &&l_ge, &&l_signal,
      &&l_output, &&l_nop, &&l_route, &&l_gate, &&l_dispatch, &&l_builtin, &&l_checktype,
      &&l_discard, &&l_nop, &&l_end,
      &&f_add_push, &&f_add_gate, &&f_add_hold, &&f_sub_push, &&f_sub_gate, &&f_sub_hold,
      &&f_mul_push, &&f_mul_gate, &&f_mul_hold, &&f_div_push, &&f_div_gate, &&f_div_hold,
      &&f_eq_push,  &&f_eq_gate,  &&f_eq_hold,  &&f_ne_push,  &&f_ne_gate,  &&f_ne_hold,
      &&f_lt_push,  &&f_lt_gate,  &&f_lt_hold,  &&f_le_push,  &&f_le_gate,  &&f_le_hold,
      &&f_gt_push,  &&f_gt_gate,  &&f_gt_hold,  &&f_ge_push,  &&f_ge_gate,  &&f_ge_hold,
      &&f_probe, &&f_push, &&l_len, &&l_push,
      &&f_w_add_push, &&f_w_add_gate, &&f_w_add_hold, &&f_w_sub_push, &&f_w_sub_gate, &&f_w_sub_hold,
      &&f_w_mul_push, &&f_w_mul_gate, &&f_w_mul_hold, &&f_w_div_push, &&f_w_div_gate, &&f_w_div_hold,
      &&f_w_eq_push,  &&f_w_eq_gate,  &&f_w_eq_hold,  &&f_w_ne_push,  &&f_w_ne_gate,  &&f_w_ne_hold,
      &&f_w_lt_push,  &&f_w_lt_gate,  &&f_w_lt_hold,  &&f_w_le_push,  &&f_w_le_gate,  &&f_w_le_hold,
      &&f_w_gt_push,  &&f_w_gt_gate,  &&f_w_gt_hold,  &&f_w_ge_push,  &&f_w_ge_gate,  &&f_w_ge_hold};

#define SPILL() (m->sp = sp, m->from = from)
#define FILL()                                                                     \
  do {                                                                             \
    m = &vm->m; ops = vm->ops; nops = vm->nops;                                    \
    stk = m->stk; sp = m->sp;                                                      \
    lim = m->depth > 0 && !m->dipped ? m->stk_base[m->depth] : 0;                  \
    flo = m->frame_lo[m->depth];                                                   \
  } while (0)
#define NEXT()                                                                     \
  do {                                                                             \
    if (UNLIKELY(from >= nops)) goto past_end;                                     \
    op = &ops[from];                                                               \
    goto *jump[op->xcode];                                                         \
  } while (0)
#define STEP() do { from++; NEXT(); } while (0)
// Checks that n values are there to pop; below the frame's base marks the machine dipped.
#define NEED(n)                                                                    \
  do {                                                                             \
    if (UNLIKELY(sp < lim + (n))) {                                                \
      if (sp < (size_t)(n)) goto underflow;                                        \
      m->dipped = true; lim = 0;                                                   \
    }                                                                              \
  } while (0)
#define FAULT(...)                                                                 \
  do { SPILL(); hc_fault(vm, 2, __VA_ARGS__); goto stopped; } while (0)
// Makes room for one more value on the stack.
#define ROOM()                                                                     \
  do {                                                                             \
    if (UNLIKELY(sp == m->scap)) {                                                 \
      SPILL();                                                                     \
      if (hc_stack_grow(vm) != HC_GO) goto stopped;                                \
      stk = m->stk;                                                                \
    }                                                                              \
  } while (0)
#define PUSH(val) do { ROOM(); stk[sp++] = (val); } while (0)
#define PUSH_NUM(x)                                                                \
  do {                                                                             \
    ROOM();                                                                        \
    Val& d_ = stk[sp++];                                                           \
    d_.tag = V_FLOAT; d_.owned = 1; d_.f = (x);                                    \
    d_.s = nullptr; d_.slen = 0; d_.list = nullptr; d_.organ = nullptr;            \
  } while (0)
// Back to the caller after drop_frame: the frame's bounds are the caller's again.
#define RETURNED()                                                                 \
  do {                                                                             \
    from = m->ret_stack[m->depth];                                                 \
    lim = m->depth > 0 && !m->dipped ? m->stk_base[m->depth] : 0;                  \
    flo = m->frame_lo[m->depth];                                                   \
  } while (0)
// A counted step inside a task: the turn ends before the step when the budget runs out.
#define COUNT_STEP()                                                               \
  do {                                                                             \
    if (UNLIKELY(vm->cur >= 0)) {                                                  \
      if (vm->paid) vm->paid = false;                                              \
      else if (--vm->budget <= 0) { vm->paid = true; SPILL(); goto turn_end; }     \
    }                                                                              \
  } while (0)
#define BINOP(EXPR)                                                                \
  do {                                                                             \
    NEED(2);                                                                       \
    Val& a = stk[sp - 2];                                                          \
    Val& b = stk[sp - 1];                                                          \
    double x = as_num(&a), y = as_num(&b);                                         \
    if (UNLIKELY(is_box(a) || is_box(b))) { release(a); release(b); }              \
    a.tag = V_FLOAT; a.owned = 1; a.f = (EXPR);                                    \
    a.s = nullptr; a.slen = 0; a.list = nullptr; a.organ = nullptr;                \
    sp--;                                                                          \
    STEP();                                                                        \
  } while (0)

  NEXT();

l_pulse:
  PUSH_NUM(op->a1);
  STEP();
l_pulse_str: {
  // The literal's box is made once and shared: strings never change in place.
  if (UNLIKELY(!op->cstr)) op->cstr = v_strn(op->a0, op->a0len).s;
  str_box(op->cstr)->rc++;
  Val v{};
  v.tag = V_STR; v.owned = 1; v.s = op->cstr; v.slen = op->a0len;
  PUSH(v);
  STEP();
}
l_sense: {
  Slot* slots = m->slots;
  size_t i = flo + (size_t)op->sidx;
  const Val* src;
  if (LIKELY(op->sidx >= 0 && i < m->nslots && slots[i].sid == op->sid)) {
    src = &slots[i].v;
  } else {
    Slot* s = lookup_slot(*m, op);
    if (s) src = &s->v;
    else if (!strcmp(op->a0, "lane") || !strncmp(op->a0, "ext:", 4)) src = &kZero;
    else if (!strcmp(op->a0, "lanes")) src = &kOne;
    else FAULT("hc_exec: sense of unbound slot '%s'", op->a0);
  }
  ROOM();
  // Copied straight into place and then marked a borrow: building it elsewhere first makes the
  // processor wait on the half-written copy.
  stk[sp] = *src;
  stk[sp].owned = 0;
  sp++;
  STEP();
}
l_hold: {
  NEED(1);
  const Val& v = stk[--sp];  // stays in place: nothing pushes before the store is done
  Slot* slots = m->slots;
  size_t i = flo + (size_t)op->sidx;
  Slot* s;
  if (LIKELY(op->sidx >= 0 && i < m->nslots && slots[i].sid == op->sid)) s = &slots[i];
  else s = m->nslots == flo ? nullptr : lookup_slot(*m, op);  // an empty frame binds nothing
  if (LIKELY(s != nullptr)) {
    Val& old = s->v;
    if (LIKELY(!is_box(old))) {
      own_into(old, v);
    } else if (v_samebox(&v, &old)) {
      if (v.owned) {  // give back the extra reference
        if (v.tag == V_STR) { if (str_box(v.s)->rc > 1) str_box(v.s)->rc--; }
        else if (v.tag == V_LIST) { if (v.list->shr > 0) v.list->shr--; }
        else if (v.organ->shr > 0) v.organ->shr--;
      }
    } else {
      Val nv = own(v);
      SPILL();
      if (v_unique(&old)) own_borrows(*m, 0, &old);  // it dies: no borrow may outlive it
      v_free(&old);
      old = nv;
    }
  } else if (LIKELY(m->nslots < m->slcap)) {
    Slot& ns = m->slots[m->nslots];
    ns.k = interned_names[op->sid];
    ns.sid = op->sid;
    own_into(ns.v, v);
    index_slot(*m, m->nslots++);
  } else {
    SPILL();
    if (add_slot(vm, op, own(v)) != HC_GO) goto stopped;
  }
  STEP();
}
l_grow_organ: {
  if (UNLIKELY(op->k < 0 || (size_t)op->k * 2 > sp)) goto damaged;
  size_t n = (size_t)op->k;
  NEED(2 * n);
  Organ* o = organ_new(op->a0, n);
  Val* pairs = &stk[sp - 2 * n];
  for (size_t i = 0; i < n; i++) {
    Val& name = pairs[2 * i];
    if (name.tag == V_STR) {
      free(o->keys[i]);
      o->keys[i] = strdup(name.s);  // the name's bytes up to its first NUL
      if (!o->keys[i]) hc_out_of_memory();
    }
    o->vals[i] = own(pairs[2 * i + 1]);
    release(name);
  }
  sp -= 2 * n;
  Val v{};
  v.tag = V_ORGAN; v.owned = 1; v.organ = o;
  PUSH(v);
  STEP();
}
l_read_field: {
  NEED(1);
  Val o = stk[--sp];
  if (UNLIKELY(o.tag != V_ORGAN)) {
    SPILL();
    hc_fault(vm, 2, "hc_exec: read_field on %s", type_name(&o));
    release(o);
    goto stopped;
  }
  Val out = v_nil();
  for (uint64_t i = 0; i < o.organ->n; i++)
    if (!strcmp(o.organ->keys[i], op->a0)) { out = v_dup(&o.organ->vals[i]); break; }
  release(o);
  stk[sp++] = out;
  STEP();
}
l_write_field: {
  NEED(2);
  Val v = stk[--sp];
  Val o = stk[--sp];
  SPILL();
  if (UNLIKELY(o.tag != V_ORGAN)) {
    hc_fault(vm, 2, "hc_exec: write_field on %s", type_name(&o));
    release(v); release(o);
    goto stopped;
  }
  v = own(v);
  Val t = hc_write_target(vm, &o);
  bool stored = false;
  for (uint64_t i = 0; i < t.organ->n; i++)
    if (!strcmp(t.organ->keys[i], op->a0)) {
      release(t.organ->vals[i]);
      t.organ->vals[i] = v;
      stored = true;
      break;
    }
  if (!stored) release(v);
  stk[sp++] = t;
  STEP();
}
l_grow_list: {
  if (UNLIKELY(op->k < 0 || (size_t)op->k > sp)) goto damaged;
  size_t n = (size_t)op->k;
  NEED(n);
  List* l = hcl_new(n);
  Val* items = &stk[sp - n];
  for (size_t i = 0; i < n; i++) l->items[i] = own(items[i]);
  l->n = n;
  l->cap = n;
  sp -= n;
  PUSH(v_list(l));
  STEP();
}
l_probe: {
  NEED(2);
  Val& idx = stk[sp - 1];
  Val& l = stk[sp - 2];
  if (UNLIKELY(l.tag != V_LIST)) {
    SPILL();
    hc_fault(vm, 2, "hc_exec: probe on %s", type_name(&l));
    goto stopped;
  }
  int64_t i = hc_num_i(as_num(&idx), -HC_IDX_MAX, HC_IDX_MAX);
  if (UNLIKELY(is_box(idx))) release(idx);
  sp--;
  List* list = l.list;
  if (i >= 0 && (uint64_t)i < list->n && !is_box(list->items[i])) {
    // A number or nil item: copied over the list's place on the stack.
    Val it = list->items[i];
    if (l.owned) release(l);
    l = it;
    l.owned = 1;
    STEP();
  }
  Val out = i >= 0 && (uint64_t)i < list->n ? v_dup(&list->items[i]) : v_nil();
  release(l);
  l = out;
  STEP();
}
l_implant: {
  NEED(3);
  Val v = stk[--sp];
  Val idx = stk[--sp];
  Val l = stk[--sp];
  release(idx);
  SPILL();
  if (UNLIKELY(l.tag != V_LIST)) {
    hc_fault(vm, 2, "hc_exec: implant on %s", type_name(&l));
    release(v); release(l);
    goto stopped;
  }
  v = own(v);
  int64_t i = hc_num_i(as_num(&idx), -HC_IDX_MAX, HC_IDX_MAX);
  Val t = hc_write_target(vm, &l);
  if (i >= 0 && (uint64_t)i < t.list->n) {
    release(t.list->items[i]);
    t.list->items[i] = v;
  } else {
    release(v);
  }
  stk[sp++] = t;
  STEP();
}
l_combine: {
  NEED(2);
  Val& a = stk[sp - 2];
  Val& b = stk[sp - 1];
  if (LIKELY(a.tag == V_FLOAT && b.tag == V_FLOAT)) {
    a.f += b.f;
    a.owned = 1;
    sp--;
    STEP();
  }
  Val out;
  if (a.tag == V_STR && b.tag == V_STR) {
    if (op->fuse) {
      SPILL();
      if (hc_append_in_place(*m, &ops[from + 1], a, b.s, b.slen)) {
        release(b);
        sp -= 2;
        from += 2;  // the hold is done
        NEXT();
      }
    }
    out = v_strbuf(a.slen + b.slen);
    memcpy(out.s, a.s, a.slen);
    memcpy(out.s + a.slen, b.s, b.slen);
  } else {
    out = v_float(as_num(&a) + as_num(&b));
  }
  release(b);
  release(a);
  sp -= 2;
  stk[sp++] = out;
  STEP();
}
l_subtract: BINOP(x - y);
l_scale: BINOP(x * y);
l_divide: BINOP(y == 0 ? 0.0 : x / y);
l_lt: BINOP(x < y ? 1.0 : 0.0);
l_le: BINOP(x <= y ? 1.0 : 0.0);
l_gt: BINOP(x > y ? 1.0 : 0.0);
l_ge: BINOP(x >= y ? 1.0 : 0.0);
l_eq:
l_ne: {
  NEED(2);
  Val& a = stk[sp - 2];
  Val& b = stk[sp - 1];
  bool eq = vals_equal(a, b);
  if (op->code == OP_NE) eq = !eq;
  release(a);
  release(b);
  a = v_float(eq ? 1.0 : 0.0);
  sp--;
  STEP();
}
l_signal: {
  NEED(1);
  Val v = stk[--sp];
  print_val(&v);
  out_bytes("\n", 1);
  release(v);
  STEP();
}
l_output: {
  NEED(1);
  Val& v = stk[sp - 1];
  if (!v.owned) own_into(v, v);  // a borrow is copied: the frame is about to go
  if (m->depth == 0) {
    sp--;
    SPILL();
    if (vm->cur >= 0) { release(stk[sp]); goto task_end; }
    release(vm->result);
    vm->result = stk[sp];
    print_answer(vm, vm->result);
    return 0;
  }
  // The answer stays where it is, on top of what the caller had.
  m->sp = sp - 1;
  drop_frame(*m);
  RETURNED();
  NEXT();
}
l_end: {
  if (m->depth == 0) {
    if (vm->cur >= 0) { SPILL(); goto task_end; }
    STEP();
  }
  m->sp = sp;
  drop_frame(*m);
  RETURNED();
  PUSH_NUM(0.0);
  NEXT();
}
l_nop:
  STEP();
l_route: {
  size_t j;
  int32_t ji = op->ji;
  if (LIKELY(ji >= 0 && (size_t)ji < nops && ops[ji].code == OP_JUNCTION && ops[ji].a1 == op->a1))
    j = (size_t)ji;
  else
    j = resolve_junction(ops, nops, from, op->a1);
  if (UNLIKELY(j == nops)) FAULT("hc_exec: route to label %g found no junction", op->a1);
  if (j < from) { COUNT_STEP(); FUZZ_STEP(); }
  from = j + 1;
  NEXT();
}
l_gate: {
  NEED(1);
  Val& c = stk[--sp];
  double x = as_num(&c);
  if (UNLIKELY(is_box(c))) release(c);
  if (x != 0) STEP();
  size_t j;
  int32_t ji = op->ji;
  if (LIKELY(ji >= 0 && (size_t)ji < nops && ops[ji].code == OP_JUNCTION && ops[ji].a1 == op->a1))
    j = (size_t)ji;
  else
    j = resolve_junction(ops, nops, from, op->a1);
  if (UNLIKELY(j == nops)) FAULT("hc_exec: gate to label %g found no junction", op->a1);
  if (j < from) FUZZ_STEP();
  from = j + 1;
  NEXT();
}
l_dispatch: {
  // The remembered cell while no cell was added; else found by name (a program's calls reach
  // only its own cells) and remembered, a cell of the bare method rule too: the answer can only
  // change when cells are added, which the count of cells catches.
  int32_t bi = op->bi;
  if (UNLIKELY(bi < 0 || op->bnb != vm->nb)) {
    bi = hc_cell_find(vm->blocks, vm->nb, op->prog, op->a0);
    if (UNLIKELY(bi < 0)) FAULT("hc_exec: dispatch to unknown block '%s'", op->a0);
    op->bi = bi;
    op->bnb = vm->nb;
  }
  Block* b = &vm->blocks[bi];
  if (UNLIKELY(b->nat > 0 && vm->native_call)) {
    bool done = false;
    SPILL();
    int k = op->k < 0 ? 0 : op->k;
    if (vm->native_call(vm, b, k, &done) != HC_GO) goto stopped;
    FILL();
    if (done) {
      if (vm->cur >= 0 && --vm->budget <= 0) {
        // The step is counted after the call: the task goes on after the dispatch.
        from++;
        SPILL();
        goto turn_end;
      }
      STEP();
    }
  }
  if (UNLIKELY(m->depth + 2 >= m->dcap)) {
    SPILL();
    if (grow_depth(vm) != HC_GO) goto stopped;
  }
  COUNT_STEP();
  FUZZ_STEP();
  m->ret_stack[m->depth] = from + 1;
  m->depth++;
  flo = m->nslots;
  m->frame_lo[m->depth] = flo;
  {
    size_t k = op->k < 0 ? 0 : (size_t)op->k;
    size_t base = k > sp ? 0 : sp - k;
    if (base < lim) m->dipped = true;  // the arguments reach below the caller's own base
    m->stk_base[m->depth] = base;
    lim = m->dipped ? 0 : base;
  }
  from = b->first + 1;
  NEXT();
}
l_builtin: {
  if (UNLIKELY(op->k < 0 || (size_t)op->k > sp)) goto damaged;
  NEED((size_t)op->k);
builtin_call:
  SPILL();
  if (UNLIKELY(vm->user)) {
    if (const char* why = hc_user_refusal(op->a0)) {
      eout("hc_exec: ");
      hc_fault(vm, 2, why, op->a0);
      goto stopped;
    }
  }
  if (UNLIKELY(!op->bfn))
    FAULT("hc_exec: builtin '%s' (arity %zu) not implemented in the floor", op->a0, (size_t)op->k);
  int r = op->bfn(vm, op->k);
  FILL();  // a builtin may grow the stack, load programs or swap machines
  from = m->from;
  if (UNLIKELY(r != HC_GO)) {
    if (r == HC_YIELD) { m->from = from + 1; goto turn_end; }
    goto stopped;
  }
  STEP();
}
l_checktype: {
  int64_t p = op->gpos;
  int64_t idx = (int64_t)sp + p;
  if (UNLIKELY(idx < 0 || idx >= (int64_t)sp))
    FAULT("hc_exec: %s names slot %ld, stack has %zu", op->tag, (long)p, sp);
  const Val& v = stk[idx];
  if (UNLIKELY(!guard_passes(op, v)))
    FAULT("hc_exec: type error: %s expects %s, got %s", op->tag, op->gtype, type_name(&v));
  STEP();
}
l_discard: {
  NEED(1);
  Val v = stk[--sp];
  release(v);
  STEP();
}
  // Fused runs: two number operands, a number operation, then a push, a gate or a hold, in one
  // step; each kind has its own code so the processor predicts each well. Anything else (a
  // variable that is not a number, a jump without a junction, a full stack) runs the operations
  // one by one from the first. Plain runs have two simple operands; wide runs (f_w_*) have N
  // operations of operands, read by wide_operand.
#define FUSED_OPERANDS()                                                           \
  constexpr size_t N = 2;                                                          \
  double x, y;                                                                     \
  if (!simple_number(op, *m, flo, &x) || !simple_number(op + 1, *m, flo, &y))      \
    goto *jump[op->code];
#define WIDE_OPERANDS()                                                            \
  const size_t N = (size_t)(op->fw & 3) + (op->fw >> 2);                           \
  double x, y;                                                                     \
  if (UNLIKELY(!wide_operand(op, op->fw & 3, *m, flo, &x) ||                      \
               !wide_operand(op + (op->fw & 3), op->fw >> 2, *m, flo, &y)))        \
    goto *jump[op->code];
#define FUSED_TAILS(LBL, OPERANDS, EXPR)                                           \
  LBL##_push : {                                                                   \
    OPERANDS();                                                                    \
    PUSH_NUM(EXPR);                                                                \
    from += N + 1;                                                                 \
    NEXT();                                                                        \
  }                                                                                \
  LBL##_gate : {                                                                   \
    OPERANDS();                                                                    \
    if ((EXPR) != 0) { from += N + 2; NEXT(); }                                    \
    const Op* g = op + N + 1;                                                      \
    int32_t ji = g->ji;                                                            \
    if (LIKELY(ji >= 0 && (size_t)ji < nops && ops[ji].code == OP_JUNCTION &&      \
               ops[ji].a1 == g->a1)) {                                             \
      if ((size_t)ji < from) FUZZ_STEP();                                          \
      from = (size_t)ji + 1;                                                       \
      NEXT();                                                                      \
    }                                                                              \
    size_t j = resolve_junction(ops, nops, from + N + 1, g->a1);                   \
    if (j < nops) { if (j < from) FUZZ_STEP(); from = j + 1; NEXT(); }             \
    goto *jump[op->code];                                                          \
  }                                                                                \
  LBL##_hold : {                                                                   \
    OPERANDS();                                                                    \
    const Op* h = op + N + 1;                                                      \
    size_t i = flo + (size_t)h->sidx;                                              \
    Slot* slots = m->slots;                                                        \
    if (LIKELY(i < m->nslots && slots[i].sid == h->sid && !is_box(slots[i].v))) { \
      Val& d = slots[i].v;                                                         \
      d.tag = V_FLOAT; d.owned = 1; d.f = (EXPR);                                  \
      from += N + 2;                                                               \
      NEXT();                                                                      \
    }                                                                              \
    PUSH_NUM(EXPR);                                                                \
    from += N + 1;                                                                 \
    NEXT();                                                                        \
  }
#define FUSED(NAME, EXPR)                                                          \
  FUSED_TAILS(f_##NAME, FUSED_OPERANDS, EXPR)                                      \
  FUSED_TAILS(f_w_##NAME, WIDE_OPERANDS, EXPR)
  FUSED(add, x + y)
  FUSED(sub, x - y)
  FUSED(mul, x * y)
  FUSED(div, y == 0 ? 0.0 : x / y)
  FUSED(eq, x == y ? 1.0 : 0.0)
  FUSED(ne, x != y ? 1.0 : 0.0)
  FUSED(lt, x < y ? 1.0 : 0.0)
  FUSED(le, x <= y ? 1.0 : 0.0)
  FUSED(gt, x > y ? 1.0 : 0.0)
  FUSED(ge, x >= y ? 1.0 : 0.0)
#undef FUSED
#undef FUSED_TAILS
#undef FUSED_OPERANDS
#undef WIDE_OPERANDS

f_probe: {
  // A variable's list read at a number index: the item's copy, or nil outside the list.
  Slot* slots = m->slots;
  size_t li = flo + (size_t)op->sidx;
  if (UNLIKELY(li >= m->nslots || slots[li].sid != op->sid || slots[li].v.tag != V_LIST))
    goto *jump[op->code];
  double x;
  if (!simple_number(op + 1, *m, flo, &x)) goto *jump[op->code];
  const List* list = slots[li].v.list;
  int64_t i = hc_num_i(x, -HC_IDX_MAX, HC_IDX_MAX);
  ROOM();
  if (i < 0 || (uint64_t)i >= list->n) stk[sp] = v_nil();
  else if (is_box(list->items[i])) stk[sp] = v_dup(&list->items[i]);  // one more reference
  else { stk[sp] = list->items[i]; stk[sp].owned = 1; }
  sp++;
  from += 3;
  NEXT();
}

f_push: {
  // `L = push(L, x)` with x a number: appended in place when L's box is the frame's alone, as
  // push's write rule does it; the reference the answer takes is given back by the hold, so the
  // share count ends where it began. Anything else runs the operations one by one.
  Slot* slots = m->slots;
  size_t nslots = m->nslots;
  size_t li = flo + (size_t)op->sidx;
  if (UNLIKELY(li >= nslots || slots[li].sid != op->sid || slots[li].v.tag != V_LIST))
    goto *jump[op->code];
  List* l = slots[li].v.list;
  const Op* b = op + 1;
  Val v;
  if (b->code == OP_PULSE) {
    v = kZero;
    v.f = b->a1;
  } else {
    size_t ii = flo + (size_t)b->sidx;
    if (UNLIKELY(ii >= nslots || slots[ii].sid != b->sid || is_box(slots[ii].v))) goto *jump[op->code];
    Val bv = slots[ii].v;
    bv.owned = 0;  // what sense pushes
    v = hc_push_item(bv);
  }
  if (UNLIKELY(l->shr != 0 || !hc_list_alone(*m, sp, &slots[li], l) ||
               (l->n == l->cap && !hcl_push_room(l))))
    goto *jump[op->code];
  l->items[l->n++] = v;
  from += 4;
  NEXT();
}
l_len: {
  // builtin len/1.
  if (UNLIKELY(sp < 1)) goto damaged;
  NEED(1);
  Val& v = stk[sp - 1];
  double r = v.tag == V_LIST ? (double)v.list->n
           : v.tag == V_STR ? (double)hc_val_chars(v.s, v.slen) : 0.0;
  release(v);
  v = kZero;
  v.f = r;
  STEP();
}
l_push: {
  // builtin push/2 appending a number to a borrowed list that nobody else holds; a hold of the
  // same variable right after it is done too (it would give back the reference the answer
  // takes). Everything else goes through the builtin.
  if (UNLIKELY(sp < 2)) goto damaged;
  NEED(2);
  Val& lv = stk[sp - 2];
  const Val& vv = stk[sp - 1];
  if (UNLIKELY(lv.tag != V_LIST || lv.owned || is_box(vv))) goto builtin_call;
  List* l = lv.list;
  // The variable the hold after it stores into: l's owner when it holds l.
  const Slot* hs = from + 1 < nops && op[1].code == OP_HOLD ? find_slot(*m, op + 1) : nullptr;
  if (UNLIKELY(l->shr != 0 || !hc_list_alone(*m, sp - 2, hs, l) ||
               (l->n == l->cap && !hcl_push_room(l))))
    goto builtin_call;
  l->items[l->n++] = hc_push_item(vv);
  if (LIKELY(hs && hs->v.tag == V_LIST && hs->v.list == l)) {
    sp -= 2;
    from += 2;
    NEXT();
  }
  l->shr++;
  lv.owned = 1;
  sp--;
  STEP();
}

l_unknown:
  FAULT("hc_exec: op '%s' is not in the floor's executor (slot unhandled)", op->tag);

past_end:
  // Past the last operation: the answer is 0.
  SPILL();
  if (vm->cur >= 0) goto task_end;
  vm->result = v_float(0);
  print_answer(vm, vm->result);
  return 0;

damaged:
  FAULT("hc_exec: the artifact is damaged: '%s' asks for more values than there are", op->tag);

underflow:
  SPILL();
  eout("hc_exec: stack underflow\n");
  vm->status = 2;
  if (vm->user) goto stopped;  // a program's task ends alone: it cannot end the system
  vm->whole_process = true;    // even inside a system task
  return 2;

turn_end:
  if (!vm->task_switch) return 0;
  if (vm->task_switch(vm, TS_TURN) != HC_GO) return vm->status;
  *again = true;
  return 0;

task_end:
  if (!vm->task_switch) return 0;
  if (vm->task_switch(vm, TS_END) != HC_GO) return vm->status;
  *again = true;
  return 0;

stopped:
  if (vm->cur >= 0 && vm->task_switch && !vm->whole_process) {
    if (vm->task_switch(vm, TS_STOP) != HC_GO) return vm->status;
    *again = true;
    return 0;
  }
  return vm->status;
#undef SPILL
#undef FILL
#undef NEXT
#undef STEP
#undef NEED
#undef FAULT
#undef PUSH
#undef PUSH_NUM
#undef ROOM
#undef RETURNED
#undef COUNT_STEP
#undef BINOP
}

static int run_loop(Vm* vm) {
  for (;;) {
    bool again = false;
    int r = run_slice(vm, &again);
    if (!again) return r;
  }
}

bool machine_init(Machine& m, size_t stack_room) {
  m = Machine{};
  m.scap = stack_room;
  m.stk = (Val*)malloc(m.scap * sizeof(Val));
  if (!m.stk) return false;
  m.slcap = HC_SLOTS_ROOM;
  m.slots = (Slot*)hc_alloc(m.slcap * sizeof(Slot));
  m.dcap = HC_DEPTH_ROOM;
  m.frame_lo = (size_t*)hc_zalloc(m.dcap * sizeof(size_t));
  m.ret_stack = (size_t*)hc_zalloc(m.dcap * sizeof(size_t));
  m.stk_base = (size_t*)hc_zalloc(m.dcap * sizeof(size_t));
  m.scan = !hc_var_index;
  return true;
}

void machine_free(Machine& m) {
  for (size_t i = 0; i < m.sp; i++) release(m.stk[i]);
  for (size_t i = 0; i < m.nslots; i++) release(m.slots[i].v);
  free(m.stk); free(m.slots); free(m.frame_lo); free(m.ret_stack); free(m.stk_base); free(m.at);
  m = Machine{};
}

static Vm g_vm_store;

int hc_run(char* text, size_t len, const char* label, const char* want_entry) {
  hc_run_free();
#ifdef HC_FUZZ_STEPS
  g_fuzz_steps = 0;
#endif
  Vm* vm = &g_vm_store;
  *vm = Vm{};
  g_vm = vm;
  vm->cur = -1;
  vm->label = label;
  vm->result = v_float(0);
  if (hc_load_text(text, len, 0, &vm->ops, &vm->nops, &vm->opcap, &vm->blocks, &vm->nb, &vm->bcap))
    return 2;
  if (!machine_init(vm->m, HC_STACK_ROOM)) {
    eout("hc_exec: cannot allocate value stack\n");
    return 2;
  }
  int64_t entry = -1;
  for (size_t i = vm->nb; i-- > 0;)
    if (strcmp(vm->blocks[i].name, want_entry) == 0) { entry = (int64_t)i; break; }
  if (entry < 0) {
    eout("hc_exec: no block named '%s' in %s (%zu blocks).\n", want_entry, label, vm->nb);
    eout("  entries are chosen by the caller; candidates:\n");
    size_t shown = 0;
    for (size_t i = vm->nb; i-- > 0 && shown < 8; shown++) eout("    %s\n", vm->blocks[i].name);
    return 2;
  }
  vm->m.from = vm->blocks[entry].first + 1;
  return run_loop(vm);
}

void hc_run_free() {
  Vm* vm = &g_vm_store;
  machine_free(vm->m);
  release(vm->result);
  for (size_t i = 0; i < vm->nops; i++)
    if (vm->ops[i].cstr) {
      Val v{};
      v.tag = V_STR; v.owned = 1; v.s = vm->ops[i].cstr;
      v_free(&v);
    }
  free(vm->ops);
  free(vm->blocks);
  *vm = Vm{};
  hc_load_reset();
  hc_task_reset();
  prog_reset();
}
