// Family native: native_load, native_bind and the three calls. They belong to the system: a user
// task loads and binds nothing and may not call, but a cell the system bound runs natively for
// whoever calls it.
#include <cstdint>

#include "hc_builtin.h"
#include "hc_native.h"

namespace {

// Installs a non-empty string as native code and answers native_install's handle; a user VM, a
// non-string or an empty string installs nothing and answers 0.
int bi_native_load(Vm* vm, int k) {
  const Val* s = hc_arg(vm, k, 0);
  int h = 0;
  if (!vm->user && s->tag == V_STR && s->s && s->slen > 0)
    h = native_install((const uint8_t*)s->s, s->slen);
  return hc_bi_return(vm, k, v_float(h));
}

// hc_num_i clamps each number into its field's range before the cast: program and handle to int32,
// offset to non-negative int64, mask to uint32.
int bi_native_bind(Vm* vm, int k) {
  int32_t prog = (int32_t)hc_num_i(as_num(hc_arg(vm, k, 0)), INT32_MIN, INT32_MAX);
  const Val* name = hc_arg(vm, k, 1);
  int32_t h = (int32_t)hc_num_i(as_num(hc_arg(vm, k, 2)), INT32_MIN, INT32_MAX);
  uint64_t off = (uint64_t)hc_num_i(as_num(hc_arg(vm, k, 3)), 0, INT64_MAX);
  uint32_t mask = (uint32_t)hc_num_i(as_num(hc_arg(vm, k, 4)), 0, UINT32_MAX);
  int bound = 0;
  // A user VM or a non-string name binds nothing and answers 0; with no ops, or a current op past
  // the end, a negative program becomes 0.
  if (!vm->user && name->tag == V_STR && name->s) {
    // A negative program stands for the program of the cell making this call.
    if (prog < 0) prog = vm->ops && vm->m.from < vm->nops ? vm->ops[vm->m.from].prog : 0;
    bound = native_bind_cells(vm, prog, name->s, h, off, mask);
  }
  return hc_bi_return(vm, k, v_float(bound));
}

const char* const REFUSED = "hc_exec: native_call refused (a bad handle or offset, or not the system)";

int native_call_as(Vm* vm, int k, int kind) {
  const Val* list = hc_arg(vm, k, 2);
  double args[NATIVE_ARGS];
  int kinds[NATIVE_ARGS];
  int argc = 0;
  // A third argument that is not a list means no arguments; items past NATIVE_ARGS are ignored.
  if (list->tag == V_LIST && list->list) {
    for (uint64_t i = 0; i < list->list->n && argc < NATIVE_ARGS; i++, argc++) {
      kinds[argc] = native_arg(&list->list->items[i], &args[argc]);
      if (kinds[argc] == NK_BAD)
        return hc_fault(vm, 2, "hc_exec: native_call: an argument is neither a number nor a list");
    }
  }
  // Arguments are converted first, so a bad argument gives its own fault even to a user VM.
  if (vm->user) return hc_fault(vm, 2, "%s", REFUSED);
  int32_t h = (int32_t)hc_num_i(as_num(hc_arg(vm, k, 0)), INT32_MIN, INT32_MAX);
  uint64_t off = (uint64_t)hc_num_i(as_num(hc_arg(vm, k, 1)), 0, INT64_MAX);
  Val r;
  // kind is the result kind the wrapper asks for; any status not named below, such as a bad handle
  // or offset, gets the refusal text.
  switch (native_run(h, off, args, kinds, argc, kind, &r)) {
    case NS_DONE: return hc_bi_return(vm, k, r);
    case NS_STACK: return hc_fault(vm, 2, "hc_exec: native code went too deep (its stack limit)");
    case NS_BUDGET:
      return hc_fault(vm, 2, "hc_exec: native code went past its step budget and was stopped");
    case NS_NOT_OWNED: return hc_fault(vm, 2, "hc_exec: native code returned a list it does not own");
    case NS_GAVE_UP:
      return hc_fault(vm, 2, "hc_exec: native code could not handle its data (a list index out of "
                             "range, or an item that is not a number)");
    default: return hc_fault(vm, 2, "%s", REFUSED);
  }
}

// The three calls differ only in the result kind they pass.
int bi_native_call(Vm* vm, int k) { return native_call_as(vm, k, NK_NUM); }
int bi_native_calll(Vm* vm, int k) { return native_call_as(vm, k, NK_LIST); }
int bi_native_calls(Vm* vm, int k) { return native_call_as(vm, k, NK_STR); }

// Each entry's two counts equal the number of arguments its function reads.
const BiEntry NATIVE[] = {
    {"native_load", 1, 1, bi_native_load},
    {"native_bind", 5, 5, bi_native_bind},
    {"native_call", 3, 3, bi_native_call},
    {"native_calll", 3, 3, bi_native_calll},
    {"native_calls", 3, 3, bi_native_calls},
};

}  // namespace

extern const BiFamily bi_native_family = bi_family("native", NATIVE);
