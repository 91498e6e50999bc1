// Native code blobs: machine code made by the toolchain's back end, installed into executable
// memory, called with the System V convention, and bound to cells so the interpreter's own calls
// run it. The blob header is a format shared with the back end:
//
//   0 stack limit   8 (unused)   16 flag   24 step budget          written by the floor per call
//   32 trampoline  64 stack stub  96 budget stub  128 give-up stub  160 strcount   (back end)
//   224..264 nl_new nl_push ns_concat ns_slice ns_chr ns_find        helper addresses (floor)
//   272 relocation table offset  280 its entry count                 (back end)
//   288..312 ns_retain ns_release nl_free ns_link                    helper addresses (floor)
//   320.. the functions, constants and the relocation table
#pragma once
#include <cstdint>

#include "hc_vm.h"

constexpr int NATIVE_HANDLES = 64;
constexpr int NATIVE_BINDS = 256;
constexpr uint64_t NATIVE_HDR = 320;
constexpr uint64_t NATIVE_FUEL = 4000000000ull;
constexpr uint64_t NATIVE_STACK_BUDGET = 2097152;
constexpr uint64_t NATIVE_POOL_MAX = 4194304;
constexpr uint64_t NS_MAGIC = 0x4E53544F574E4552ull;
constexpr int NATIVE_ARGS = 8;

struct NativeCode {
  uint8_t* p;   // the relocated copy in executable memory; null for a free entry
  uint64_t n;
};
struct NativeBind {
  int32_t h;      // handle, 1..64
  uint64_t off;   // entry offset, 320 or more
  uint32_t mask;  // two bits a parameter (0 number, 1 list, 2 string); bits 24-25 the answer kind
};

extern NativeCode g_native[NATIVE_HANDLES];
extern uint64_t g_native_hash[NATIVE_HANDLES];
extern NativeBind g_nbind[NATIVE_BINDS];
extern int g_nnbind;

// What a call came to (native_run).
enum : int { NS_REFUSED = 0, NS_DONE = 1, NS_STACK = 2, NS_BUDGET = 3, NS_GAVE_UP = 4, NS_NOT_OWNED = 5 };
// Kinds of an argument or answer.
enum : int { NK_BAD = -1, NK_NUM = 0, NK_LIST = 1, NK_STR = 2 };

uint64_t native_hash(const uint8_t* b, uint64_t n);
// A handle 1..64 (the same one for the same bytes), or 0.
int native_install(const uint8_t* b, uint64_t n);
void native_relocate(uint8_t* base, uint64_t n);
// The argument's 64 bits as a double and its kind (NK_*).
int native_arg(const Val* v, double* out);
// Calls the code at handle h, offset off with argc arguments; *answer gets an owned value.
int native_run(int h, uint64_t off, const double* args, const int* kinds, int argc, int kind,
               Val* answer);
// Binds every cell named name of program prog; answers how many.
int native_bind_cells(Vm* vm, int32_t prog, const char* name, int32_t h, uint64_t off,
                      uint32_t mask);
// The interpreter's hook for a cell with a native binding (Vm::native_call).
int native_dispatch(Vm* vm, Block* b, int k, bool* done);

// The helpers native code calls through the header (System V functions).
extern "C" {
List* nl_new(int64_t hint);
List* nl_push(List* l, double x);
Val* ns_concat(const Val* a, const Val* b, int kinds, double da, double db);
Val* ns_slice(const Val* s, double start, double count);
Val* ns_chr(double cp);
double ns_find(const Val* s, const Val* needle, double from);
void ns_retain(Val* p);
void ns_release(Val* p);
void nl_free(List* l);
Val* ns_link(Val* a, const Val* b, int kinds, double da, double db);
}
// Pool bookkeeping, for tests: values native code made and has not yet answered.
uint64_t native_pool_lists();
uint64_t native_pool_strings();
void native_pools_release();

// Forgets the bindings (tests run many programs in one process; blobs stay installed).
void native_forget_bindings();
// Frees every blob and forgets the warning: only for tests, which need an empty table.
void native_forget_all();
