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

#include "hc_builtin.h"
#include "hc_out.h"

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
  Val* s = room > m.scap && room <= SIZE_MAX / sizeof(Val)
               ? (Val*)realloc(m.stk, room * sizeof(Val)) : nullptr;
  if (!s) return hc_fault(vm, 2, "hc_exec: stack overflow (cannot grow past %zu slots)", m.scap);
  m.stk = s;
  m.scap = room;
  return HC_GO;
}

static inline bool is_box(const Val& v) { return v.tag >= V_STR && v.tag <= V_ORGAN; }
static inline void release(Val& v) {
  if (is_box(v) && v.owned) v_free(&v);
}

size_t hc_alias_count(Vm* vm, const Val* box) {
  Machine& m = vm->m;
  size_t c = 0;
  for (size_t i = 0; i < m.sp; i++) c += (size_t)v_samebox(&m.stk[i], box);
  for (size_t i = m.frame_lo[m.depth]; i < m.nslots; i++) c += (size_t)v_samebox(&m.slots[i].v, box);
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

static Slot* find_slot(Machine& m, const Op* op) {
  size_t lo = m.frame_lo[m.depth];
  if (op->sidx >= 0) {
    size_t i = lo + (size_t)op->sidx;
    if (i < m.nslots && m.slots[i].sid == op->sid) return &m.slots[i];
  }
  for (size_t i = lo; i < m.nslots; i++)
    if (m.slots[i].sid == op->sid) return &m.slots[i];
  return nullptr;
}

// Drops the current frame: releases its slots, first owning any borrow of them left on the stack.
static void drop_frame(Machine& m) {
  size_t base = m.stk_base[m.depth];
  if (UNLIKELY(m.dipped || m.sp > base)) own_borrows(m, m.dipped ? 0 : base, nullptr);
  size_t lo = m.frame_lo[m.depth];
  for (size_t i = lo; i < m.nslots; i++) release(m.slots[i].v);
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
  m.slots[m.nslots++] = Slot{interned_names[op->sid], op->sid, v};
  return HC_GO;
}

// The cell a dispatch calls, or -1. A program's calls reach only its own cells.
static int32_t find_cell(Vm* vm, Op* op) {
  if (op->bi >= 0 && op->bnb == vm->nb) return op->bi;
  for (size_t i = vm->nb; i-- > 0;) {
    const Block& b = vm->blocks[i];
    if (b.prog == op->prog && strcmp(b.name, op->a0) == 0) {
      op->bi = (int32_t)i;
      op->bnb = vm->nb;
      return (int32_t)i;
    }
  }
  // The bare method rule: exactly one cell named "<record>.<name>". Remembering it is safe: the
  // answer can only change when cells are added, which the count of cells catches.
  size_t want = op->a0len;
  int32_t found = -1;
  for (size_t i = 0; i < vm->nb; i++) {
    const Block& b = vm->blocks[i];
    if (b.prog != op->prog) continue;
    size_t len = strlen(b.name);
    if (len > want && b.name[len - want - 1] == '.' && strcmp(b.name + len - want, op->a0) == 0) {
      if (found >= 0) return -1;
      found = (int32_t)i;
    }
  }
  if (found >= 0) { op->bi = found; op->bnb = vm->nb; }
  return found;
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

// The loop. Runs vm->m from m.from until the main program answers, runs past the last operation
// or stops, and answers the run's status; or answers -1 when the scheduler swapped the machine,
// for run_loop to go on with the new one.
static int run_slice(Vm* vm) {
  Machine* m = &vm->m;
  Op* ops = vm->ops;
  size_t nops = vm->nops;
  size_t from = m->from;
  size_t lim = m->depth > 0 && !m->dipped ? m->stk_base[m->depth] : 0;  // see the top of the file
  int r = HC_GO;

#define SYNC() (m->from = from)
#define RELOAD()                                                                   \
  do {                                                                             \
    m = &vm->m; ops = vm->ops; nops = vm->nops; from = m->from;                    \
    lim = m->depth > 0 && !m->dipped ? m->stk_base[m->depth] : 0;                  \
  } while (0)
// Checks that n values are there to pop; below the frame's base marks the machine dipped.
#define NEED(n)                                                                    \
  do {                                                                             \
    if (UNLIKELY(m->sp < lim + (n))) {                                             \
      if (m->sp < (size_t)(n)) goto underflow;                                     \
      m->dipped = true; lim = 0;                                                   \
    }                                                                              \
  } while (0)
#define STOP()  do { r = HC_STOP; goto stopped; } while (0)
#define PUSH(val)                                                                  \
  do {                                                                             \
    if (UNLIKELY(m->sp == m->scap) && hc_stack_grow(vm) != HC_GO) STOP();          \
    m->stk[m->sp++] = (val);                                                       \
  } while (0)

  for (;;) {
    if (UNLIKELY(from >= nops)) {
      // Past the last operation: the answer is 0.
      if (vm->cur >= 0) { r = HC_GO; goto task_end; }
      vm->result = v_float(0);
      print_answer(vm, vm->result);
      return 0;
    }
    Op* op = &ops[from];
    switch (op->code) {
      case OP_PULSE: {
        Val v{};
        v.tag = V_FLOAT; v.owned = 1; v.f = op->a1;
        PUSH(v);
        break;
      }
      case OP_PULSE_STR: {
        // The literal's box is made once and shared: strings never change in place.
        if (UNLIKELY(!op->cstr)) op->cstr = v_strn(op->a0, op->a0len).s;
        str_box(op->cstr)->rc++;
        Val v{};
        v.tag = V_STR; v.owned = 1; v.s = op->cstr; v.slen = op->a0len;
        PUSH(v);
        break;
      }
      case OP_SENSE: {
        Slot* s = find_slot(*m, op);
        Val v;
        if (LIKELY(s != nullptr)) {
          v = s->v;
          v.owned = 0;
        } else if (!strcmp(op->a0, "lane") || !strncmp(op->a0, "ext:", 4)) {
          v = v_float(0);
        } else if (!strcmp(op->a0, "lanes")) {
          v = v_float(1);
        } else {
          SYNC();
          hc_fault(vm, 2, "hc_exec: sense of unbound slot '%s'", op->a0);
          STOP();
        }
        PUSH(v);
        break;
      }
      case OP_HOLD: {
        NEED(1);
        Val v = m->stk[--m->sp];
        Slot* s = find_slot(*m, op);
        if (LIKELY(s != nullptr)) {
          Val& old = s->v;
          if (v_samebox(&v, &old)) {
            if (v.owned) {  // give back the extra reference
              if (v.tag == V_STR) { if (str_box(v.s)->rc > 1) str_box(v.s)->rc--; }
              else if (v.tag == V_LIST) { if (v.list->shr > 0) v.list->shr--; }
              else if (v.organ->shr > 0) v.organ->shr--;
            }
            old.owned = 1;
          } else {
            Val nv = v.owned ? v : v_dup(&v);
            if (is_box(old)) {
              if (v_unique(&old)) own_borrows(*m, 0, &old);  // it dies: no borrow may outlive it
              v_free(&old);
            }
            old = nv;
          }
        } else {
          Val nv = v.owned ? v : v_dup(&v);
          if (add_slot(vm, op, nv) != HC_GO) STOP();
        }
        break;
      }
      case OP_GROW_ORGAN: {
        if (UNLIKELY(op->k < 0 || (size_t)op->k * 2 > m->sp)) goto damaged;
        size_t n = (size_t)op->k;
        NEED(2 * n);
        Organ* o = organ_new(op->a0, n);
        Val* pairs = &m->stk[m->sp - 2 * n];
        for (size_t i = 0; i < n; i++) {
          Val& name = pairs[2 * i];
          Val& val = pairs[2 * i + 1];
          if (name.tag == V_STR) {
            free(o->keys[i]);
            o->keys[i] = strdup(name.s);  // the name's bytes up to its first NUL
            if (!o->keys[i]) hc_out_of_memory();
          }
          o->vals[i] = val.owned ? val : v_dup(&val);
          release(name);
        }
        m->sp -= 2 * n;
        Val v{};
        v.tag = V_ORGAN; v.owned = 1; v.organ = o;
        PUSH(v);
        break;
      }
      case OP_READ_FIELD: {
        NEED(1);
        Val o = m->stk[--m->sp];
        if (UNLIKELY(o.tag != V_ORGAN)) {
          SYNC();
          hc_fault(vm, 2, "hc_exec: read_field on %s", type_name(&o));
          release(o);
          STOP();
        }
        Val out = v_nil();
        for (uint64_t i = 0; i < o.organ->n; i++)
          if (!strcmp(o.organ->keys[i], op->a0)) { out = v_dup(&o.organ->vals[i]); break; }
        release(o);
        m->stk[m->sp++] = out;
        break;
      }
      case OP_WRITE_FIELD: {
        NEED(2);
        Val v = m->stk[--m->sp];
        Val o = m->stk[--m->sp];
        if (UNLIKELY(o.tag != V_ORGAN)) {
          SYNC();
          hc_fault(vm, 2, "hc_exec: write_field on %s", type_name(&o));
          release(v); release(o);
          STOP();
        }
        if (!v.owned) v = v_dup(&v);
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
        m->stk[m->sp++] = t;
        break;
      }
      case OP_GROW_LIST: {
        if (UNLIKELY(op->k < 0 || (size_t)op->k > m->sp)) goto damaged;
        size_t n = (size_t)op->k;
        NEED(n);
        List* l = hcl_new(n);
        Val* items = &m->stk[m->sp - n];
        for (size_t i = 0; i < n; i++) l->items[i] = items[i].owned ? items[i] : v_dup(&items[i]);
        l->n = n;
        l->cap = n;
        m->sp -= n;
        PUSH(v_list(l));
        break;
      }
      case OP_PROBE: {
        NEED(2);
        Val idx = m->stk[--m->sp];
        Val l = m->stk[--m->sp];
        release(idx);
        if (UNLIKELY(l.tag != V_LIST)) {
          SYNC();
          hc_fault(vm, 2, "hc_exec: probe on %s", type_name(&l));
          release(l);
          STOP();
        }
        int64_t i = hc_num_i(as_num(&idx), -HC_IDX_MAX, HC_IDX_MAX);
        Val out = i >= 0 && (uint64_t)i < l.list->n ? v_dup(&l.list->items[i]) : v_nil();
        release(l);
        m->stk[m->sp++] = out;
        break;
      }
      case OP_IMPLANT: {
        NEED(3);
        Val v = m->stk[--m->sp];
        Val idx = m->stk[--m->sp];
        Val l = m->stk[--m->sp];
        release(idx);
        if (UNLIKELY(l.tag != V_LIST)) {
          SYNC();
          hc_fault(vm, 2, "hc_exec: implant on %s", type_name(&l));
          release(v); release(l);
          STOP();
        }
        if (!v.owned) v = v_dup(&v);
        int64_t i = hc_num_i(as_num(&idx), -HC_IDX_MAX, HC_IDX_MAX);
        Val t = hc_write_target(vm, &l);
        if (i >= 0 && (uint64_t)i < t.list->n) {
          release(t.list->items[i]);
          t.list->items[i] = v;
        } else {
          release(v);
        }
        m->stk[m->sp++] = t;
        break;
      }
      case OP_COMBINE: {
        NEED(2);
        Val& a = m->stk[m->sp - 2];
        Val& b = m->stk[m->sp - 1];
        Val out;
        if (LIKELY(a.tag == V_FLOAT && b.tag == V_FLOAT)) {
          a.f += b.f;
          a.owned = 1;
          m->sp--;
          break;
        }
        if (a.tag == V_STR && b.tag == V_STR) {
          out = v_strbuf(a.slen + b.slen);
          memcpy(out.s, a.s, a.slen);
          memcpy(out.s + a.slen, b.s, b.slen);
        } else {
          out = v_float(as_num(&a) + as_num(&b));
        }
        release(b);
        release(a);
        m->sp -= 2;
        m->stk[m->sp++] = out;
        break;
      }
#define ARITH(CODE, EXPR)                                                          \
      case CODE: {                                                                 \
        NEED(2);                                                                   \
        Val& a = m->stk[m->sp - 2];                                                \
        Val& b = m->stk[m->sp - 1];                                                \
        double x = as_num(&a), y = as_num(&b);                                     \
        if (UNLIKELY(is_box(a) || is_box(b))) { release(a); release(b); }          \
        a = Val{};                                                                 \
        a.tag = V_FLOAT; a.owned = 1; a.f = (EXPR);                                \
        m->sp--;                                                                   \
        break;                                                                     \
      }
      ARITH(OP_SUBTRACT, x - y)
      ARITH(OP_SCALE, x * y)
      ARITH(OP_DIVIDE, y == 0 ? 0.0 : x / y)
      ARITH(OP_LT, x < y ? 1.0 : 0.0)
      ARITH(OP_LE, x <= y ? 1.0 : 0.0)
      ARITH(OP_GT, x > y ? 1.0 : 0.0)
      ARITH(OP_GE, x >= y ? 1.0 : 0.0)
#undef ARITH
      case OP_EQ:
      case OP_NE: {
        NEED(2);
        Val& a = m->stk[m->sp - 2];
        Val& b = m->stk[m->sp - 1];
        bool eq = vals_equal(a, b);
        if (op->code == OP_NE) eq = !eq;
        release(a);
        release(b);
        a = v_float(eq ? 1.0 : 0.0);
        m->sp--;
        break;
      }
      case OP_SIGNAL: {
        NEED(1);
        Val v = m->stk[--m->sp];
        print_val(&v);
        out_bytes("\n", 1);
        release(v);
        break;
      }
      case OP_OUTPUT: {
        NEED(1);
        Val v = m->stk[--m->sp];
        if (!v.owned) v = v_dup(&v);  // the frame is about to go
        if (m->depth == 0) {
          if (vm->cur >= 0) { release(v); goto task_end; }
          release(vm->result);
          vm->result = v;
          print_answer(vm, v);
          return 0;
        }
        drop_frame(*m);
        from = m->ret_stack[m->depth];
        lim = m->depth > 0 && !m->dipped ? m->stk_base[m->depth] : 0;
        PUSH(v);
        continue;
      }
      case OP_END: {
        if (m->depth == 0) {
          if (vm->cur >= 0) goto task_end;
          break;
        }
        drop_frame(*m);
        from = m->ret_stack[m->depth];
        lim = m->depth > 0 && !m->dipped ? m->stk_base[m->depth] : 0;
        PUSH(v_float(0));
        continue;
      }
      case OP_JUNCTION:
      case OP_BLOCK:
        break;
      case OP_ROUTE: {
        size_t j = resolve_junction(ops, nops, from, op->a1);
        if (UNLIKELY(j == nops)) {
          SYNC();
          hc_fault(vm, 2, "hc_exec: route to label %g found no junction", op->a1);
          STOP();
        }
        if (j < from && vm->cur >= 0) {
          if (vm->paid) vm->paid = false;
          else if (--vm->budget <= 0) { vm->paid = true; goto turn_end; }
        }
        from = j + 1;
        continue;
      }
      case OP_GATE: {
        NEED(1);
        Val c = m->stk[--m->sp];
        double x = as_num(&c);
        release(c);
        if (x == 0) {
          size_t j = resolve_junction(ops, nops, from, op->a1);
          if (UNLIKELY(j == nops)) {
            SYNC();
            hc_fault(vm, 2, "hc_exec: gate to label %g found no junction", op->a1);
            STOP();
          }
          from = j + 1;
          continue;
        }
        break;
      }
      case OP_DISPATCH: {
        int32_t bi = find_cell(vm, op);
        if (UNLIKELY(bi < 0)) {
          SYNC();
          hc_fault(vm, 2, "hc_exec: dispatch to unknown block '%s'", op->a0);
          STOP();
        }
        Block* b = &vm->blocks[bi];
        if (UNLIKELY(b->nat > 0 && vm->native_call)) {
          bool done = false;
          SYNC();
          int k = op->k < 0 ? 0 : op->k;
          if (vm->native_call(vm, b, k, &done) != HC_GO) STOP();
          if (done) {
            if (vm->cur >= 0 && --vm->budget <= 0) {
              // The step is counted after the call: the task goes on after the dispatch.
              m->from = from + 1;
              goto turn_end_at;
            }
            break;
          }
        }
        if (UNLIKELY(m->depth + 2 >= m->dcap) && grow_depth(vm) != HC_GO) { SYNC(); STOP(); }
        if (vm->cur >= 0) {
          if (vm->paid) vm->paid = false;
          else if (--vm->budget <= 0) { vm->paid = true; goto turn_end; }
        }
        m->ret_stack[m->depth] = from + 1;
        m->depth++;
        m->frame_lo[m->depth] = m->nslots;
        {
          size_t k = op->k < 0 ? 0 : (size_t)op->k;
          size_t base = k > m->sp ? 0 : m->sp - k;
          if (base < lim) m->dipped = true;  // the arguments reach below the caller's own base
          m->stk_base[m->depth] = base;
          lim = m->dipped ? 0 : base;
        }
        from = b->first + 1;
        continue;
      }
      case OP_BUILTIN: {
        if (UNLIKELY(op->k < 0 || (size_t)op->k > m->sp)) goto damaged;
        NEED((size_t)op->k);
        if (UNLIKELY(vm->user)) {
          if (const char* why = hc_user_refusal(op->a0)) {
            SYNC();
            eout("hc_exec: ");
            hc_fault(vm, 2, why, op->a0);
            STOP();
          }
        }
        if (UNLIKELY(!op->bfn)) {
          SYNC();
          hc_fault(vm, 2, "hc_exec: builtin '%s' (arity %zu) not implemented in the floor", op->a0,
                   (size_t)op->k);
          STOP();
        }
        SYNC();
        r = op->bfn(vm, op->k);
        if (UNLIKELY(r != HC_GO)) {
          if (r == HC_YIELD) { RELOAD(); m->from = from + 1; goto turn_end_at; }
          goto stopped;
        }
        RELOAD();  // a builtin may load programs or swap machines
        break;
      }
      case OP_CHECKTYPE: {
        // 0 names the top, as -16 does (the form checkret uses).
        double q = std::trunc(op->a1 / 16);
        long p = op->a1 == 0 ? -1 : std::isnan(q) ? 0 : (long)std::fmax(-1e15, std::fmin(1e15, q));
        long idx = (long)m->sp + p;
        if (UNLIKELY(idx < 0 || idx >= (long)m->sp)) {
          SYNC();
          hc_fault(vm, 2, "hc_exec: %s names slot %ld, stack has %zu", op->tag, p, m->sp);
          STOP();
        }
        const Val& v = m->stk[idx];
        if (UNLIKELY(!guard_passes(op, v))) {
          SYNC();
          hc_fault(vm, 2, "hc_exec: type error: %s expects %s, got %s", op->tag, op->gtype,
                   type_name(&v));
          STOP();
        }
        break;
      }
      case OP_DISCARD: {
        NEED(1);
        Val v = m->stk[--m->sp];
        release(v);
        break;
      }
      default:
        SYNC();
        hc_fault(vm, 2, "hc_exec: op '%s' is not in the floor's executor (slot unhandled)", op->tag);
        STOP();
    }
    from++;
  }

damaged:
  SYNC();
  hc_fault(vm, 2, "hc_exec: the artifact is damaged: '%s' asks for more values than there are",
           ops[from].tag);
  STOP();

underflow:
  SYNC();
  eout("hc_exec: stack underflow\n");
  vm->status = 2;
  vm->whole_process = true;  // even inside a task
  return 2;

turn_end:
  SYNC();
turn_end_at:
  if (!vm->task_switch) return 0;
  if (vm->task_switch(vm, TS_TURN) != HC_GO) return vm->status;
  return -1;

task_end:
  SYNC();
  if (!vm->task_switch) return 0;
  if (vm->task_switch(vm, TS_END) != HC_GO) return vm->status;
  return -1;

stopped:
  if (vm->cur >= 0 && vm->task_switch && !vm->whole_process) {
    if (vm->task_switch(vm, TS_STOP) != HC_GO) return vm->status;
    return -1;
  }
  return vm->status;
#undef SYNC
#undef RELOAD
#undef NEED
#undef STOP
#undef PUSH
}

static int run_loop(Vm* vm) {
  int r;
  while ((r = run_slice(vm)) < 0) {}
  return r;
}

static void machine_init(Machine& m) {
  m = Machine{};
  m.scap = HC_STACK_ROOM;
  m.stk = (Val*)hc_alloc(m.scap * sizeof(Val));
  m.slcap = HC_SLOTS_ROOM;
  m.slots = (Slot*)hc_alloc(m.slcap * sizeof(Slot));
  m.dcap = HC_DEPTH_ROOM;
  m.frame_lo = (size_t*)hc_zalloc(m.dcap * sizeof(size_t));
  m.ret_stack = (size_t*)hc_zalloc(m.dcap * sizeof(size_t));
  m.stk_base = (size_t*)hc_zalloc(m.dcap * sizeof(size_t));
}

static void machine_free(Machine& m) {
  for (size_t i = 0; i < m.sp; i++) release(m.stk[i]);
  for (size_t i = 0; i < m.nslots; i++) release(m.slots[i].v);
  free(m.stk); free(m.slots); free(m.frame_lo); free(m.ret_stack); free(m.stk_base);
  m = Machine{};
}

static Vm g_vm_store;

int hc_run(char* text, size_t len, const char* label, const char* want_entry) {
  hc_run_free();
  Vm* vm = &g_vm_store;
  *vm = Vm{};
  g_vm = vm;
  vm->cur = -1;
  vm->label = label;
  vm->result = v_float(0);
  if (hc_load_text(text, len, 0, &vm->ops, &vm->nops, &vm->opcap, &vm->blocks, &vm->nb, &vm->bcap))
    return 2;
  machine_init(vm->m);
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
}
