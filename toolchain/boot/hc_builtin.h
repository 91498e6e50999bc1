// The builtin table: families of builtins in their own files, tried in one fixed order.
//
// A builtin is a function (Vm*, k): its k arguments are the top k values of the stack (the first
// argument deepest). It pops all of them, releases what it owns and pushes exactly one result,
// then answers HC_GO; or it reports a fault with hc_fault and answers HC_STOP (the loop releases
// whatever is left on the stack when the run or the task ends). hc_bi_return does the usual
// ending in one call.
//
// The operation's name and count are matched once at load: hc_builtin_find answers the function,
// and the operation remembers it. The order (after the refusals for user tasks, which depend on
// the running task and are checked when the operation runs): the older toolchain's families,
// then the families of the floor, in the order of hc_families.cpp.
#pragma once
#include "hc_vm.h"

struct BiEntry {
  const char* name;
  int kmin, kmax;     // the counts it takes (most take exactly one: kmin == kmax)
  BiFn fn;
};

// A family: a named table of entries.
struct BiFamily {
  const char* name;   // for the floor's own listing, e.g. "core"
  const BiEntry* entries;
  size_t n;
};

// The family of a whole table: extern const BiFamily bi_core_family = bi_family("core", CORE);
template <size_t N>
constexpr BiFamily bi_family(const char* name, const BiEntry (&entries)[N]) {
  return {name, entries, N};
}

// The ordered lists, in hc_families.cpp; each ends with nullptr.
extern const BiFamily* const hc_old_families[];
extern const BiFamily* const hc_families[];

// The builtin that takes this name with this count, or nullptr.
BiFn hc_builtin_find(const char* name, int k);
// Calls fn(entry) for every name and count range of the table, in order (for listings and the
// compiler's list of builtin names).
void hc_builtin_each(void (*fn)(const BiEntry* e, void* ctx), void* ctx);

// The refusal a user task gets for this name, or nullptr (checked only inside user tasks).
const char* hc_user_refusal(const char* name);

// Arguments: hc_arg(vm, k, 0) is the first.
inline Val* hc_arg(Vm* vm, int k, int i) { return &vm->m.stk[vm->m.sp - (size_t)k + (size_t)i]; }
// Pops and releases the k arguments and pushes r: the usual ending of a builtin.
inline int hc_bi_return(Vm* vm, int k, Val r) {
  if (k == 0) return hc_push(vm, r);
  Machine& m = vm->m;
  for (int i = 0; i < k; i++) v_free(&m.stk[--m.sp]);
  m.stk[m.sp++] = r;  // room: the arguments just left it
  return HC_GO;
}

// The program's arguments (the words after the entry cell) and the artifact's path.
extern int g_nargs;
extern char** g_args;
extern const char* g_artifact_path;
