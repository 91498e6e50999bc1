// Native code blobs: installing, relocating, binding, the call and its pools, and the helpers
// that native code calls through the blob's header.
#include "hc_native.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bi_core.h"
#include "hc_out.h"
#include "hc_sat.h"

NativeCode g_native[NATIVE_HANDLES];
uint64_t g_native_hash[NATIVE_HANDLES];
NativeBind g_nbind[NATIVE_BINDS];
int g_nnbind;

// The bytes of each blob as they arrived: the installed copy is relocated and its header is
// written before every call, so a blob whose hash matches is compared with these.
static uint8_t* g_native_orig[NATIVE_HANDLES];
static bool g_native_warned;

// ---------------------------------------------------------------------------------------------
// Installing

uint64_t native_hash(const uint8_t* b, uint64_t n) { return hc_fnv1a64(b, n); }

static uint64_t rd64(const uint8_t* p, uint64_t off) { uint64_t v; memcpy(&v, p + off, 8); return v; }
static void wr64(uint8_t* p, uint64_t off, uint64_t v) { memcpy(p + off, &v, 8); }
// A header word written only when it changes: a store into the code's page makes the processor
// throw away what it decoded from that page.
static void put64(uint8_t* p, uint64_t off, uint64_t v) { if (rd64(p, off) != v) wr64(p, off, v); }

void native_relocate(uint8_t* base, uint64_t n) {
  if (n < NATIVE_HDR) return;
  uint64_t to = rd64(base, 272), tn = rd64(base, 280);
  if (to == 0 || tn > 65536 || to > n || 4 * tn > n - to) return;
  for (uint64_t i = 0; i < tn; i++) {
    uint32_t at;
    memcpy(&at, base + to + 4 * i, 4);
    if ((uint64_t)at + 8 <= n) wr64(base, at, rd64(base, at) + (uint64_t)(uintptr_t)base);
  }
}

int native_install(const uint8_t* b, uint64_t n) {
  uint64_t h = native_hash(b, n);
  for (int i = 0; i < NATIVE_HANDLES; i++)
    if (g_native[i].p && g_native[i].n == n && g_native_hash[i] == h &&
        memcmp(g_native_orig[i], b, n) == 0)
      return i + 1;
  int f = -1;
  for (int i = 0; i < NATIVE_HANDLES && f < 0; i++)
    if (!g_native[i].p) f = i;
  if (f < 0) {
    if (!g_native_warned) {
      g_native_warned = true;
      eout("native: all 64 machine-code handles are taken: new code runs in the interpreter "
           "(slower) until restart\n");
    }
    return 0;
  }
  void* mem = mmap(nullptr, n, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return 0;
  uint8_t* orig = (uint8_t*)malloc(n);
  if (!orig) { munmap(mem, n); return 0; }
  memcpy(orig, b, n);
  memcpy(mem, b, n);
  native_relocate((uint8_t*)mem, n);
  g_native_hash[f] = h;
  g_native_orig[f] = orig;
  g_native[f] = NativeCode{(uint8_t*)mem, n};
  return f + 1;
}

// ---------------------------------------------------------------------------------------------
// The per-call pools

namespace {
struct Pool {
  void** p;
  uint64_t n, room;
};
Pool g_npool, g_nspool;

bool pool_room(Pool& q) {
  if (q.n < q.room) return true;
  if (q.room >= NATIVE_POOL_MAX) return false;
  uint64_t room = q.room ? q.room * 2 : 1024;
  void** p = (void**)realloc(q.p, room * sizeof(void*));
  if (!p) return false;
  q.p = p;
  q.room = room;
  return true;
}

// Where x lies in the pool, newest first, or -1. Only a pointer found here (or known otherwise)
// is read through: code may answer any bits at all.
int64_t pool_find(const Pool& q, const void* x) {
  for (uint64_t i = q.n; i-- > 0;)
    if (q.p[i] == x) return (int64_t)i;
  return -1;
}

uint64_t dbits(double d) { uint64_t u; memcpy(&u, &d, 8); return u; }
double bitsd(uint64_t u) { double d; memcpy(&d, &u, 8); return d; }

// A shell is a heap Val registered in the string pool: its f holds NS_MAGIC, list its native
// reference count, organ its pool index, owned the room of its string box.
bool is_shell(const Val* v) {
  if (!v || dbits(v->f) != NS_MAGIC) return false;
  uint64_t i = (uint64_t)(uintptr_t)v->organ;
  return i < g_nspool.n && g_nspool.p[i] == v;
}
uint64_t shell_refs(const Val* v) { return (uint64_t)(uintptr_t)v->list; }
void set_refs(Val* v, uint64_t n) { v->list = (List*)(uintptr_t)n; }

// Takes the shell out of the string pool (the last entry moves into its place).
void shell_unpool(Val* v) {
  uint64_t i = (uint64_t)(uintptr_t)v->organ;
  if (i >= g_nspool.n || g_nspool.p[i] != v) return;
  Val* last = (Val*)g_nspool.p[--g_nspool.n];
  g_nspool.p[i] = last;
  last->organ = (Organ*)(uintptr_t)i;
}
// The shell's string as a plain owned value; the shell itself is freed.
Val shell_take(Val* v) {
  Val r{};
  r.tag = V_STR; r.owned = 1; r.s = v->s; r.slen = v->slen;
  free(v);
  return r;
}
void shell_drop(Val* v) {
  Val r = shell_take(v);
  v_free(&r);
}

// A new string box of n bytes, or a null s when memory runs out (native code then gives up).
Val box_new(const char* a, size_t an, const char* b, size_t bn) {
  Val v{};
  if (an > SIZE_MAX / 2 || bn > SIZE_MAX / 2 - STR_HDR - 1 - an) return v;
  StrBox* x = (StrBox*)malloc(STR_HDR + an + bn + 1);
  if (!x) return v;
  x->rc = 1; x->cc = HC_NO_CHAR; x->mq = 0; x->mo = 0;
  char* s = (char*)x + STR_HDR;
  if (an) memcpy(s, a, an);
  if (bn) memcpy(s + an, b, bn);
  s[an + bn] = 0;
  v.tag = V_STR; v.owned = 1; v.s = s; v.slen = an + bn;
  return v;
}

constexpr uint64_t ROOM_MAX = 2147483647;

// Wraps an owned string value into a new shell, or releases it and answers null.
Val* ns_wrap(Val v) {
  if (!v.s) return nullptr;
  Val* sh = pool_room(g_nspool) ? (Val*)malloc(sizeof(Val)) : nullptr;
  if (!sh) { v_free(&v); return nullptr; }
  *sh = v;
  sh->f = bitsd(NS_MAGIC);
  set_refs(sh, 1);
  sh->organ = (Organ*)(uintptr_t)g_nspool.n;
  sh->owned = (int32_t)(v.slen + 1 < ROOM_MAX ? v.slen + 1 : ROOM_MAX);
  g_nspool.p[g_nspool.n++] = sh;
  return sh;
}

// The text of a helper's operand: the number d when the kinds bit says so, else a string's
// bytes, else nothing.
struct Text {
  char buf[NUM_TEXT_MAX];
  const char* p = "";
  size_t n = 0;
  Text(const Val* v, bool number, double d) {
    if (number) { n = num_text(d, buf); p = buf; }
    else if (v && v->tag == V_STR && v->s) { p = v->s; n = v->slen; }
  }
};
}  // namespace

uint64_t native_pool_lists() { return g_npool.n; }
uint64_t native_pool_strings() { return g_nspool.n; }

void native_pools_release() {
  while (g_npool.n) {
    Val v = v_list((List*)g_npool.p[--g_npool.n]);
    v_free(&v);
  }
  while (g_nspool.n) shell_drop((Val*)g_nspool.p[--g_nspool.n]);
}

// ---------------------------------------------------------------------------------------------
// The helpers

extern "C" List* nl_new(int64_t hint) {
  if (!pool_room(g_npool)) return nullptr;
  List* l = (List*)calloc(1, sizeof(List));
  if (!l) return nullptr;
  if (hint > 0) {
    l->items = (uint64_t)hint < SIZE_MAX / sizeof(Val) ? (Val*)calloc((size_t)hint, sizeof(Val)) : nullptr;
    if (!l->items) { free(l); return nullptr; }
    l->cap = (uint64_t)hint;
  }
  g_npool.p[g_npool.n++] = l;
  return l;
}

extern "C" List* nl_push(List* l, double x) {
  if (!l) return nullptr;
  if (l->n == l->cap) {
    uint64_t cap = l->cap ? l->cap * 2 : 8;
    Val* items = cap < SIZE_MAX / sizeof(Val) ? (Val*)realloc(l->items, cap * sizeof(Val)) : nullptr;
    if (!items) return nullptr;
    l->items = items;
    l->cap = cap;
  }
  l->items[l->n++] = v_float(x);
  return l;
}

extern "C" Val* ns_concat(const Val* a, const Val* b, int kinds, double da, double db) {
  Text ta(a, kinds & 1, da), tb(b, kinds & 2, db);
  return ns_wrap(box_new(ta.p, ta.n, tb.p, tb.n));
}

extern "C" Val* ns_slice(const Val* s, double start, double count) {
  if (!s || s->tag != V_STR || !s->s) return ns_wrap(box_new("", 0, "", 0));
  uint64_t len = s->slen;
  uint64_t from = start > 0 ? (uint64_t)hc_sat_i(start, 0, INT64_MAX) : 0;
  if (from > len) from = len;
  uint64_t n = count > 0 ? (uint64_t)hc_sat_i(count, 0, INT64_MAX) : 0;
  if (n > len - from) n = len - from;
  return ns_wrap(box_new(s->s + from, n, "", 0));
}

extern "C" Val* ns_chr(double cp) {
  char out[8];
  int n = hc_chr((uint32_t)(int32_t)hc_num_i(cp, INT32_MIN, INT32_MAX), out);
  return ns_wrap(box_new(out, (size_t)n, "", 0));
}

extern "C" double ns_find(const Val* s, const Val* needle, double from) {
  if (!s || !needle || s->tag != V_STR || needle->tag != V_STR || !s->s || !needle->s) return -1;
  uint64_t len = s->slen, nn = needle->slen;
  uint64_t f = from > 0 ? (uint64_t)hc_sat_i(from, 0, INT64_MAX) : 0;
  if (nn == 0) return f <= len ? (double)f : -1;
  if (nn > len) return -1;
  for (uint64_t i = f; i <= len - nn; i++)
    if (s->s[i] == needle->s[0] && memcmp(s->s + i, needle->s, nn) == 0) return (double)i;
  return -1;
}

extern "C" void ns_retain(Val* p) {
  if (is_shell(p)) set_refs(p, shell_refs(p) + 1);
}

extern "C" void ns_release(Val* p) {
  if (!is_shell(p)) return;
  if (shell_refs(p) > 1) { set_refs(p, shell_refs(p) - 1); return; }
  shell_unpool(p);
  shell_drop(p);
}

extern "C" void nl_free(List* l) {
  int64_t i = l ? pool_find(g_npool, l) : -1;
  if (i < 0) return;
  g_npool.p[i] = g_npool.p[--g_npool.n];
  Val v = v_list(l);
  v_free(&v);
}

// The integer-bytes mode of ns_link: the w low bytes of a 64-bit integer, as str_wr writes them.
static Val* int_bytes(int kinds, double da) {
  int code = kinds >> 3, w = code >> 1;
  bool big = code & 1;
  if (w < 1 || w > 6) return ns_wrap(box_new("", 0, "", 0));
  char out[6];
  hc_int_bytes((uint64_t)hc_to_i64(da), w, big, out);
  return ns_wrap(box_new(out, (size_t)w, "", 0));
}

extern "C" Val* ns_link(Val* a, const Val* b, int kinds, double da, double db) {
  if (kinds & 4) return int_bytes(kinds, da);
  Text tb(b, kinds & 2, db);
  if (is_shell(a) && shell_refs(a) == 1 && str_box(a->s)->rc == 1 &&
      a->slen + tb.n + 1 < ROOM_MAX) {
    uint64_t need = a->slen + tb.n + 1, room = (uint64_t)a->owned;
    if (need > room) {
      uint64_t grow = room * 2 > ROOM_MAX - 1 ? need : (room * 2 > need ? room * 2 : need);
      StrBox* x = (StrBox*)realloc(str_box(a->s), STR_HDR + grow);
      if (!x) return nullptr;
      a->s = (char*)x + STR_HDR;
      a->owned = (int32_t)grow;
    }
    memcpy(a->s + a->slen, tb.p, tb.n);
    a->slen += tb.n;
    a->s[a->slen] = 0;
    StrBox* x = str_box(a->s);
    x->cc = HC_NO_CHAR; x->mq = 0; x->mo = 0;
    return a;
  }
  Val* r = ns_concat(a, b, kinds & 2, 0, db);
  if (r) ns_release(a);
  return r;
}

// ---------------------------------------------------------------------------------------------
// The call

// Enters the trampoline (rdi the entry, xmm0..7 the numbers). The stubs leave through the
// trampoline with rbx restored and nothing else: code that set rbp or r12..r15 aside and then hit
// its stack limit or budget never puts them back, so they are kept here, and so are the SSE and
// x87 control words (rounding), which the convention also asks a callee to keep.
extern "C" double hc_native_enter(const void* tramp, const void* entry, const double* args);
asm(R"(
  .text
  .p2align 4
  .globl hc_native_enter
  .type hc_native_enter, @function
hc_native_enter:
  push %rbp
  push %rbx
  push %r12
  push %r13
  push %r14
  push %r15
  sub $8, %rsp
  stmxcsr 0(%rsp)
  fnstcw 4(%rsp)
  mov %rdi, %rax
  mov %rsi, %rdi
  movsd 0(%rdx), %xmm0
  movsd 8(%rdx), %xmm1
  movsd 16(%rdx), %xmm2
  movsd 24(%rdx), %xmm3
  movsd 32(%rdx), %xmm4
  movsd 40(%rdx), %xmm5
  movsd 48(%rdx), %xmm6
  movsd 56(%rdx), %xmm7
  cld
  call *%rax
  ldmxcsr 0(%rsp)
  fldcw 4(%rsp)
  add $8, %rsp
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %rbx
  pop %rbp
  ret
  .size hc_native_enter, .-hc_native_enter
)");

int native_arg(const Val* v, double* out) {
  *out = 0;
  switch (v->tag) {
    case V_FLOAT: *out = v->f; return NK_NUM;
    case V_LIST:
      if (!v->list) return NK_BAD;
      *out = bitsd((uint64_t)(uintptr_t)v->list);
      return NK_LIST;
    case V_STR:
      if (!v->s) return NK_BAD;
      *out = bitsd((uint64_t)(uintptr_t)v);
      return NK_STR;
    default: return NK_BAD;
  }
}

static void set_helpers(uint8_t* p) {
  static const uint64_t slots[][2] = {
      {224, (uint64_t)(uintptr_t)&nl_new},     {232, (uint64_t)(uintptr_t)&nl_push},
      {240, (uint64_t)(uintptr_t)&ns_concat},  {248, (uint64_t)(uintptr_t)&ns_slice},
      {256, (uint64_t)(uintptr_t)&ns_chr},     {264, (uint64_t)(uintptr_t)&ns_find},
      {288, (uint64_t)(uintptr_t)&ns_retain},  {296, (uint64_t)(uintptr_t)&ns_release},
      {304, (uint64_t)(uintptr_t)&nl_free},    {312, (uint64_t)(uintptr_t)&ns_link},
  };
  for (auto& s : slots) put64(p, s[0], s[1]);
}

// The machine-code call itself; answers the double the code returned and sets *status.
__attribute__((noinline)) static double native_call_raw(int h, uint64_t off, const double* args,
                                                        int argc, int* status) {
  *status = NS_REFUSED;
  if (h < 1 || h > NATIVE_HANDLES) return 0;
  NativeCode& c = g_native[h - 1];
  if (!c.p || off < NATIVE_HDR || off >= c.n) return 0;
  double a[NATIVE_ARGS] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < argc && i < NATIVE_ARGS; i++) a[i] = args[i];
  // The frame address is on the thread's real stack (a sanitizer may keep locals elsewhere).
  uint64_t here = (uint64_t)(uintptr_t)__builtin_frame_address(0);
  put64(c.p, 0, here - NATIVE_STACK_BUDGET);
  put64(c.p, 16, 0);
  put64(c.p, 24, NATIVE_FUEL);
  double r = hc_native_enter(c.p + 32, c.p + off, a);
  uint64_t flag = rd64(c.p, 16);
  *status = flag == 0 ? NS_DONE : flag == 1 ? NS_STACK : flag == 2 ? NS_BUDGET : NS_GAVE_UP;
  return r;
}

int native_run(int h, uint64_t off, const double* args, const int* kinds, int argc, int kind,
               Val* answer) {
  *answer = v_float(0);
  native_pools_release();  // empty already: nothing outlives a call
  if (h >= 1 && h <= NATIVE_HANDLES && g_native[h - 1].p && g_native[h - 1].n >= NATIVE_HDR)
    set_helpers(g_native[h - 1].p);
  int st;
  double r = native_call_raw(h, off, args, argc, &st);
  if (st != NS_DONE) { native_pools_release(); return st; }
  uint64_t bits = dbits(r);
  if (kind == NK_LIST) {
    int64_t i = pool_find(g_npool, (void*)(uintptr_t)bits);
    if (i >= 0) {
      g_npool.p[i] = g_npool.p[--g_npool.n];
      *answer = v_list((List*)(uintptr_t)bits);
    }
    native_pools_release();
    return i >= 0 ? NS_DONE : NS_NOT_OWNED;
  }
  if (kind == NK_STR) {
    // Null, a number, or any pointer that is not one of these three is refused unread.
    Val* v = (Val*)(uintptr_t)bits;
    const NativeCode& c = g_native[h - 1];
    bool ok = false;
    if (!v) {
    } else if (pool_find(g_nspool, v) >= 0) {
      shell_unpool(v);
      *answer = shell_take(v);
      ok = true;
    } else {
      bool inside = bits >= (uint64_t)(uintptr_t)c.p && bits - (uint64_t)(uintptr_t)c.p <= c.n &&
                    c.n - (bits - (uint64_t)(uintptr_t)c.p) >= sizeof(Val);
      bool arg = false;
      for (int i = 0; i < argc && i < NATIVE_ARGS; i++)
        if (kinds[i] == NK_STR && dbits(args[i]) == bits) arg = true;
      if ((inside || arg) && v->tag == V_STR && v->s) {
        *answer = v_dup(v);
        ok = true;
      }
    }
    native_pools_release();
    return ok ? NS_DONE : NS_NOT_OWNED;
  }
  native_pools_release();
  *answer = v_float(r);
  return NS_DONE;
}

// ---------------------------------------------------------------------------------------------
// Bindings and the bound call

int native_bind_cells(Vm* vm, int32_t prog, const char* name, int32_t h, uint64_t off,
                      uint32_t mask) {
  if (h < 1 || h > NATIVE_HANDLES || !g_native[h - 1].p) return 0;
  if (off < NATIVE_HDR || off >= g_native[h - 1].n || g_nnbind >= NATIVE_BINDS) return 0;
  int bound = 0;
  for (size_t i = 0; i < vm->nb; i++) {
    Block& b = vm->blocks[i];
    if (b.prog != prog || strcmp(b.name, name) != 0) continue;
    if (bound == 0) g_nbind[g_nnbind++] = NativeBind{h, off, mask};
    b.nat = g_nnbind;
    bound++;
  }
  if (bound) vm->native_call = native_dispatch;
  return bound;
}

int native_dispatch(Vm* vm, Block* b, int k, bool* done) {
  *done = false;
  if (b->nat < 1 || b->nat > g_nnbind) return HC_GO;
  const NativeBind& nb = g_nbind[b->nat - 1];
  Machine& m = vm->m;
  if (k > NATIVE_ARGS || (size_t)k > m.sp) return HC_GO;
  double args[NATIVE_ARGS];
  int kinds[NATIVE_ARGS];
  for (int i = 0; i < k; i++) {
    kinds[i] = native_arg(&m.stk[m.sp - (size_t)k + (size_t)i], &args[i]);
    if (kinds[i] == NK_BAD || kinds[i] != (int)((nb.mask >> (2 * i)) & 3)) return HC_GO;
  }
  int akind = (int)((nb.mask >> 24) & 3);
  if (akind == 3) akind = NK_NUM;
  Val r;
  int st = native_run(nb.h, nb.off, args, kinds, k, akind, &r);
  switch (st) {
    case NS_DONE:
      *done = true;
      if (k == 0) return hc_push(vm, r);
      for (int i = 0; i < k; i++) v_free(&m.stk[--m.sp]);
      m.stk[m.sp++] = r;  // room: the arguments just left it
      return HC_GO;
    case NS_STACK:
      return hc_fault(vm, 2, "hc_exec: native code went too deep (its stack limit) in '%s'", b->name);
    case NS_BUDGET:
      return hc_fault(vm, 2, "hc_exec: native code went past its step budget and was stopped in '%s'",
                      b->name);
    case NS_NOT_OWNED:
      return hc_fault(vm, 2, "hc_exec: native code returned a list it does not own in '%s'", b->name);
    default:
      return HC_GO;  // gave up, or refused: the interpreter runs the cell
  }
}

void native_forget_bindings() {
  g_nnbind = 0;
  memset(g_nbind, 0, sizeof g_nbind);
}

void native_forget_all() {
  native_forget_bindings();
  for (int i = 0; i < NATIVE_HANDLES; i++) {
    if (g_native[i].p) munmap(g_native[i].p, g_native[i].n);
    free(g_native_orig[i]);
    g_native[i] = NativeCode{};
    g_native_orig[i] = nullptr;
    g_native_hash[i] = 0;
  }
  g_native_warned = false;
}
