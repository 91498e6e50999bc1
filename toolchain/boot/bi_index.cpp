// Family ix_: the floor's full-text index (hc_index.cpp) opened to the system's own tasks. The
// index sees every file, so a user task faults on any of these.
#include "hc_builtin.h"
#include "hc_index.h"

// The user-task refusal: the arguments go, the task faults.
static bool ix_refused(Vm* vm, int k, int* rc) {
  // A system task falls through here untouched; for a user task the k arguments are popped and
  // freed from the stack top before the fault, so the stack ends at its depth before the call.
  if (!vm->user) return false;
  for (int i = 0; i < k; i++) v_free(&vm->m.stk[--vm->m.sp]);
  *rc = hc_fault(vm, 2, "hc_exec: the index belongs to the system");
  return true;
}

// The do/while(0) wrapper lets the guard stand as one statement after an if, and its return leaves
// the calling builtin with the fault code.
#define IX_GUARD(vm, k)                 \
  do {                                  \
    int rc_;                            \
    if (ix_refused(vm, k, &rc_)) return rc_; \
  } while (0)

static int bi_ix_put(Vm* vm, int k) {
  IX_GUARD(vm, k);
  const Val *p = hc_arg(vm, k, 0), *t = hc_arg(vm, k, 1);
  long r = -1;
  // When either argument is not a string the answer stays -1 and ix_put is never called.
  if (p->tag == V_STR && t->tag == V_STR) r = ix_put(p->s, p->slen, t->s, t->slen);
  return hc_bi_return(vm, k, v_float((double)r));
}

static int bi_ix_drop(Vm* vm, int k) {
  IX_GUARD(vm, k);
  const Val* p = hc_arg(vm, k, 0);
  // A path that is not a string drops nothing and answers 0.
  return hc_bi_return(vm, k, v_float(p->tag == V_STR ? ix_drop(p->s, p->slen) : 0));
}

static int bi_ix_move(Vm* vm, int k) {
  IX_GUARD(vm, k);
  const Val *f = hc_arg(vm, k, 0), *t = hc_arg(vm, k, 1);
  long r = 0;
  if (f->tag == V_STR && t->tag == V_STR) r = ix_move(f->s, f->slen, t->s, t->slen);
  return hc_bi_return(vm, k, v_float((double)r));
}

static int bi_ix_find(Vm* vm, int k) {
  IX_GUARD(vm, k);
  const Val* q = hc_arg(vm, k, 0);
  // The limit is clamped to the int32 range before the cast, so an oversized number cannot
  // overflow the narrowing.
  int max = (int)hc_num_i(as_num(hc_arg(vm, k, 1)), INT32_MIN, INT32_MAX);
  // A query that is not a string answers the empty string.
  std::string r = q->tag == V_STR ? ix_search(q->s, q->slen, max) : std::string();
  return hc_bi_return(vm, k, v_strn(r.data(), r.size()));
}

static int bi_ix_stat(Vm* vm, int k) {
  IX_GUARD(vm, k);
  int w = (int)hc_num_i(as_num(hc_arg(vm, k, 0)), INT32_MIN, INT32_MAX);
  return hc_bi_return(vm, k, v_float((double)ix_stat(w)));
}

static int bi_ix_clear(Vm* vm, int k) {
  IX_GUARD(vm, k);
  ix_clear();
  return hc_bi_return(vm, k, v_float(0));
}

static const BiEntry INDEX[] = {
    {"ix_put", 2, 2, bi_ix_put},   {"ix_drop", 1, 1, bi_ix_drop}, {"ix_move", 2, 2, bi_ix_move},
    {"ix_find", 2, 2, bi_ix_find}, {"ix_stat", 1, 1, bi_ix_stat}, {"ix_clear", 0, 0, bi_ix_clear},
};
extern const BiFamily bi_index_family = bi_family("index", INDEX);
