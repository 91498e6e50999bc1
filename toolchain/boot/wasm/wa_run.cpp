// Interpreter loop: runs a loaded module one instruction at a time straight from its bytes, in
// slices, keeping every stack and register in the instance between slices. The registers live in
// locals of the loop and go back into the instance only when the run pauses or ends.
#include <bit>
#include <cstdlib>
#include <cstring>

#include "wa.h"
#include "wa_num.h"

using namespace wa;

// free on null does nothing, and the reset clears started, so the next wa_run begins a fresh run;
// memory, globals and tables are not touched.
void wa_release_run(Wa* w) {
  free(w->r.base);
  free(w->r.lab);
  free(w->r.fr);
  free(w->r.bcache);
  free(w->r.brcache);
  w->r = WaRun{};
}

namespace {

// The run's buffers go first, so after a trap the instance has no run under way and wa_step or
// wa_call can start another.
int trap(Wa* w, const char* text) {
  wa_release_run(w);
  return wa_fail(w, text);
}

// Starts function fn as frame 0 of a fresh run, with its parameters from args.
int start_fn(Wa* w, uint32_t fn, const uint64_t* args, uint32_t nargs) {
  WaRun& r = w->r;
  // WA_SLACK spare slots on each side of the WA_STACK value slots; S always points WA_SLACK in.
  r.base = (uint64_t*)calloc(WA_STACK + 2 * WA_SLACK, sizeof(uint64_t));
  r.lab = (WaLab*)calloc(WA_CTL, sizeof(WaLab));
  r.fr = (WaFrame*)calloc(WA_FRAMES, sizeof(WaFrame));
  r.bcache = (const WaBlk**)calloc(WA_BLKCACHE, sizeof(WaBlk*));
  r.brcache = (const WaBrt**)calloc(WA_BLKCACHE, sizeof(WaBrt*));
  // Any failed allocation ends in trap, which frees the buffers that did succeed.
  if (!r.base || !r.lab || !r.fr || !r.bcache || !r.brcache) return trap(w, "out of memory");
  if (fn < w->nimp || fn >= w->nfunc) return trap(w, "bad entry");
  const WaType& t = w->types[w->ftype[fn]];
  // wa_run passes no arguments, so an entry taking parameters fails here.
  if (t.np != nargs) return trap(w, "entry takes parameters");
  uint32_t d = fn - w->nimp;
  // Parameters come first, then declared locals, which stay zero from calloc.
  uint32_t nloc = t.np + w->fnlocals[d];
  uint64_t* S = r.base + WA_SLACK;
  for (uint32_t i = 0; i < nargs; i++) S[i] = args[i];
  // Frame fields are function, return pc, frame base, label base and locals count; frame 0 never
  // uses its return pc, since returning from it ends the run.
  r.fr[0] = WaFrame{fn, 0xFFFFFFFFu, 0, 0, nloc};
  r.nfr = 1;
  r.sp = nloc;
  r.fp = 0;
  r.nloc = nloc;
  // floor_ marks the first slot above the locals; NEED counts only values above it.
  r.floor_ = nloc;
  // The function's own label: its target is the body's final end byte, so a branch to it reaches
  // that end and returns. Label fields are target, height, branch arity, loop flag and result
  // count.
  r.lab[0] = WaLab{w->fend[d] - 1, nloc, t.nr, 0, t.nr};
  r.csp = 1;
  r.pc = w->fstart[d];
  r.end = w->fend[d];
  r.started = 1;
  return 0;
}

// Immediates: encodings of up to four bytes are decoded here, longer ones by wa_leb with its
// exact rules.
inline bool rd_u32(const uint8_t* B, uint64_t end, uint64_t& pc, uint32_t& out) {
  uint64_t p = pc;
  uint32_t v = 0;
  // Four bytes at most (shifts 0 to 21); a longer encoding, or one cut off by end, falls through.
  for (unsigned shift = 0; shift < 28 && p < end; shift += 7) {
    uint8_t b = B[p++];
    v |= (uint32_t)(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      pc = p;
      out = v;
      return true;
    }
  }
  uint64_t w;
  // pc was not advanced by the fast path, so wa_leb decodes from the start with its full range
  // checks.
  if (wa_leb(B, end, &pc, 0, 32, &w) < 0) return false;
  out = (uint32_t)w;
  return true;
}

// Same split as rd_u32 for signed numbers; bits is the width wa_leb checks on the slow path.
inline bool rd_s(const uint8_t* B, uint64_t end, uint64_t& pc, int bits, uint64_t& out) {
  uint64_t p = pc, v = 0;
  for (unsigned shift = 0; shift < 28 && p < end; shift += 7) {
    uint8_t b = B[p++];
    v |= (uint64_t)(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      // Sign-extends from bit 6 of the last byte; a value of four bytes or fewer fits both widths.
      // Example: 0x7F gives all ones.
      if (b & 0x40) v |= ~0ull << (shift + 7);
      pc = p;
      out = v;
      return true;
    }
  }
  return wa_leb(B, end, &pc, 1, bits, &out) == 0;
}

template <class T>
inline T ld(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

int wa_run(Wa* w, uint32_t fn, uint64_t slice) {
  // fn is used only when starting; a resumed run continues where it paused and ignores it.
  if (!w->r.started && start_fn(w, fn, nullptr, 0) < 0) return -1;
  WaRun& r = w->r;
  const uint8_t* const B = w->b;
  uint64_t* const S = r.base + WA_SLACK;
  WaLab* const L = r.lab;
  WaFrame* const F = r.fr;
  // The registers are copied into locals here and written back only by SAVE.
  uint64_t sp = r.sp, csp = r.csp, nfr = r.nfr, pc = r.pc, end = r.end;
  uint32_t fp = r.fp, nloc = r.nloc, floor_ = r.floor_;
  // Index in the label stack of the current function's own label; it is not saved, but rebuilt
  // from the top frame on each entry.
  uint64_t cbase = F[nfr - 1].cbase;
  uint8_t* M = w->mem;
  // Cached from pages and refreshed after memory.grow and after every host call.
  uint64_t msize = (uint64_t)w->pages * WA_PAGE;
  uint64_t steps = w->steps;
  // Saturates: a slice of ~0 gives an until of ~0.
  uint64_t until = slice > ~0ull - steps ? ~0ull : steps + slice;
  // The lower of the slice end and the step limit.
  uint64_t lim = until < w->maxsteps ? until : w->maxsteps;
  // A one-entry-per-slot cache in front of the bisection over the block table.
  const WaBlk** const bcache = r.bcache;
  // Same caching for br_table, keyed by opcode position.
  const WaBrt** const brcache = r.brcache;
  // Host functions receive their arguments here, zero-filled past the import's parameters.
  uint64_t args[WA_MAXPARAMS];
  const char* fault = nullptr;
  // Set before each goto so do_branch and do_call know their operand.
  uint32_t callee = 0, depth = 0;

// Writes the registers back; used before returning a pause and before a host call, so the instance
// holds the current state while the host runs.
#define SAVE()                                                                       \
  do {                                                                               \
    r.sp = sp; r.csp = csp; r.nfr = nfr; r.pc = pc; r.end = end;                     \
    r.fp = fp; r.nloc = nloc; r.floor_ = floor_; w->steps = steps;                  \
  } while (0)
#define TRAP(text) do { fault = text; goto trapped; } while (0)
// Counts only the values above floor_, so an instruction never pops the current function's locals
// or the caller's values.
#define NEED(k) do { if (sp - floor_ < (uint64_t)(k)) TRAP("stack underflow"); } while (0)
#define U32(v) do { if (!rd_u32(B, end, pc, v)) TRAP("bad number"); } while (0)
// Unchecked; every use follows a NEED.
#define POP32() ((uint32_t)S[--sp])
// Binary operations: a is the first operand, b the second (popped first).
#define BIN_I32(expr) { NEED(2); uint32_t b = (uint32_t)S[sp - 1], a = (uint32_t)S[sp - 2]; (void)a; (void)b; sp--; S[sp - 1] = (uint32_t)(expr); break; }
#define BIN_I64(expr) { NEED(2); uint64_t b = S[sp - 1], a = S[sp - 2]; (void)a; (void)b; sp--; S[sp - 1] = (uint64_t)(expr); break; }
#define UN_I32(expr) { NEED(1); uint32_t a = (uint32_t)S[sp - 1]; S[sp - 1] = (uint32_t)(expr); break; }
#define UN_I64(expr) { NEED(1); uint64_t a = S[sp - 1]; S[sp - 1] = (uint64_t)(expr); break; }
// Float results go back as bit patterns in the low 32 bits of the slot.
#define BIN_F32(expr) { NEED(2); float b = f32(S[sp - 1]), a = f32(S[sp - 2]); sp--; S[sp - 1] = bits((float)(expr)); break; }
#define BIN_F64(expr) { NEED(2); double b = f64(S[sp - 1]), a = f64(S[sp - 2]); sp--; S[sp - 1] = bits((double)(expr)); break; }
// C++ comparisons with a NaN are false, except != which is true.
#define CMP_F32(expr) { NEED(2); float b = f32(S[sp - 1]), a = f32(S[sp - 2]); sp--; S[sp - 1] = (expr) ? 1 : 0; break; }
#define CMP_F64(expr) { NEED(2); double b = f64(S[sp - 1]), a = f64(S[sp - 2]); sp--; S[sp - 1] = (expr) ? 1 : 0; break; }
#define UN_F32(expr) { NEED(1); float a = f32(S[sp - 1]); S[sp - 1] = bits((float)(expr)); break; }
#define UN_F64(expr) { NEED(1); double a = f64(S[sp - 1]); S[sp - 1] = bits((double)(expr)); break; }
// Rounding to an integer: a NaN operand comes back with its sign and payload and the quiet bit
// set (a quiet NaN unchanged, a signalling one quieted), as the WebAssembly core semantics ask
// for an arithmetic NaN; done on the bits, whatever the processor's conversions do.
#define ROUND_F32(fn) { NEED(1); if (nan32(S[sp - 1])) { S[sp - 1] |= 0x00400000u; break; } UN_F32(fn(a)) }
#define ROUND_F64(fn) { NEED(1); if (nan64(S[sp - 1])) { S[sp - 1] |= 0x0008000000000000ull; break; } UN_F64(fn(a)) }
// The alignment hint is read and ignored; only the offset is used.
#define MEMARG()                                                                \
  uint32_t align_, off_;                                                        \
  U32(align_); U32(off_);                                                       \
  (void)align_
// The 32-bit address plus offset is summed in 64 bits, so it cannot wrap past the bounds test.
// Example: msize 100, address 98, a 4-byte load: 102 > 100 traps. conv sets the extension: an
// int8_t 0x80 through uint32_t becomes 0xFFFFFF80 with the upper half zero.
#define LOAD(T, conv)                                                           \
  {                                                                             \
    MEMARG();                                                                   \
    NEED(1);                                                                    \
    uint64_t ea = (uint32_t)S[sp - 1] + (uint64_t)off_;                         \
    if (ea + sizeof(T) > msize) TRAP("memory access out of bounds");            \
    S[sp - 1] = (uint64_t)(conv)ld<T>(M + ea);                                  \
    break;                                                                      \
  }
// The value is cut to T; sp drops before the bounds test, which does not matter since a trap
// discards the run.
#define STORE(T)                                                                \
  {                                                                             \
    MEMARG();                                                                   \
    NEED(2);                                                                    \
    T v = (T)S[sp - 1];                                                         \
    uint64_t ea = (uint32_t)S[sp - 2] + (uint64_t)off_;                         \
    sp -= 2;                                                                    \
    if (ea + sizeof(T) > msize) TRAP("memory access out of bounds");            \
    memcpy(M + ea, &v, sizeof(T));                                              \
    break;                                                                      \
  }
// x is evaluated after NEED, so the operand slot exists; codes 1 and 2 from conv_trap map to the
// two trap messages.
#define CONV_TRAP(kind, x)                                                      \
  {                                                                             \
    NEED(1);                                                                    \
    uint64_t v;                                                                 \
    int rc = conv_trap(kind, x, &v);                                            \
    if (rc == 1) TRAP("invalid conversion to integer");                         \
    if (rc == 2) TRAP("integer overflow");                                      \
    S[sp - 1] = v;                                                              \
    break;                                                                      \
  }

  for (;;) {
    // Checked once per instruction instead of at each push; pushes inside an instruction rely on
    // the 16 slots kept below WA_STACK and the slack.
    if (sp < floor_ || sp > WA_STACK - 16) TRAP("value stack fault");
    // Example: steps 100, slice 50, maxsteps 120: until 150, lim 120, so at 120 the run traps;
    // with maxsteps 1000, lim 150 and the run pauses at 150.
    if (steps >= lim) {
      if (steps >= until) {
        SAVE();
        // A paused slice; calling wa_run again resumes from the saved registers.
        return 1;
      }
      // Counts the step that ran out.
      steps++;
      TRAP("ran out of steps");
    }
    steps++;
    if (pc >= end) TRAP("ran off the code");
    uint8_t op = B[pc++];
    switch (op) {
      case 0x00: TRAP("unreachable executed");
      case 0x01: break;
      case 0x02: case 0x03: case 0x04: {
        // Position of the opcode, the key under which the block table stores this block.
        uint64_t at = pc - 1;
        uint32_t np = 0, nr;
        uint8_t bt = pc < end ? B[pc] : 0;
        // One-byte block types: 0x40 has no result, the other bytes in the range one result.
        if (pc < end && bt >= 0x40 && bt < 0x80) {
          pc++;
          nr = bt == 0x40 ? 0 : 1;
        } else {
          uint64_t v;
          // Otherwise a signed 33-bit number: negative values are the one-byte forms (-64 is the
          // empty type), non-negative ones index the type table for parameters and results.
          if (wa_leb(B, end, &pc, 1, 33, &v) < 0) TRAP("bad block type");
          if ((int64_t)v < 0) {
            nr = (int64_t)v == -64 ? 0 : 1;
          } else {
            if (v >= w->ntypes) TRAP("bad block type");
            np = w->types[v].np;
            nr = w->types[v].nr;
          }
        }
        // Slot picked by position modulo WA_BLKCACHE; a hit needs the stored position to match,
        // and a miss replaces the slot.
        const WaBlk*& slot = bcache[at % WA_BLKCACHE];
        const WaBlk* bk = slot;
        if (!bk || bk->pos != at) {
          bk = wa_findblk(w, (uint32_t)at);
          if (!bk) TRAP("unknown block");
          slot = bk;
        }
        uint32_t cond = 1;
        if (op == 0x04) {
          NEED(1);
          cond = POP32();
        }
        NEED(np);
        if (csp >= WA_CTL) TRAP("blocks nested too deep");
        // A loop's target is just past its block type and carries its parameters, so a branch
        // re-enters the body; a block or if targets its end byte and carries its results. The
        // height sits below the parameters, which belong to the block.
        L[csp++] = WaLab{op == 0x03 ? (uint32_t)pc : bk->end, (uint32_t)(sp - np),
                         (uint8_t)(op == 0x03 ? np : nr), (uint8_t)(op == 0x03), (uint8_t)nr};
        // A false if jumps just past its else byte, or without an else to its end byte, which then
        // pops the label.
        if (!cond) pc = bk->els ? bk->els + 1 : bk->end;
        break;
      }
      case 0x05:
        if (csp - 1 <= cbase) TRAP("else outside a block");
        // Reached at the end of the then arm; jumps to the label's end byte, which pops the label.
        pc = L[csp - 1].cont;
        break;
      case 0x0B: {
        if (csp == 0) TRAP("end outside a block");
        // The end of the function's own label returns from the function.
        if (csp - 1 == cbase) goto do_return;
        const WaLab& lb = L[csp - 1];
        NEED(lb.results);
        if (sp - lb.results != lb.height) {
          // Example: height 5, results 1, sp 8: S[7] moves to S[5] and sp becomes 6.
          memmove(S + lb.height, S + sp - lb.results, lb.results * sizeof(uint64_t));
          sp = lb.height + lb.results;
        }
        csp--;
        break;
      }
      case 0x0C:
        U32(depth);
        goto do_branch;
      case 0x0D:
        U32(depth);
        NEED(1);
        if (POP32()) goto do_branch;
        break;
      case 0x0E: {
        // The targets were decoded at load time; the cost does not grow with their number.
        uint64_t at = pc - 1;
        const WaBrt*& slot = brcache[at % WA_BLKCACHE];
        const WaBrt* bt = slot;
        if (!bt || bt->pos != at) {
          bt = wa_findbrt(w, (uint32_t)at);
          if (!bt) TRAP("bad number");  // every br_table of a body was decoded by the scan
          slot = bt;
        }
        NEED(1);
        uint32_t i = POP32();
        // An index past the list takes entry n, the default. Example: n 3 and i 7 read brdep[off +
        // 3].
        depth = w->brdep[bt->off + (i < bt->n ? i : bt->n)];
        goto do_branch;
      }
      case 0x0F:
        // Depth of the function's own label, so the branch reaches the final end and returns.
        depth = (uint32_t)(csp - 1 - cbase);
        goto do_branch;
      case 0x10:
        U32(callee);
        goto do_call;
      case 0x11: {
        uint32_t ti, tab;
        U32(ti);
        // The table index is read and not used; the only table is w->table.
        U32(tab);
        NEED(1);
        uint32_t i = POP32();
        if (i >= w->tsize) TRAP("table index out of range");
        callee = w->table[i];
        // 0xFFFFFFFF is the empty-slot value read_table fills with.
        if (callee == 0xFFFFFFFFu || callee >= w->nfunc) TRAP("call of an empty table slot");
        if (ti >= w->ntypes) TRAP("indirect call has the wrong type");
        const WaType& want = w->types[ti];
        const WaType& got = w->types[w->ftype[callee]];
        // Only the parameter and result counts are compared.
        if (want.np != got.np || want.nr != got.nr) TRAP("indirect call has the wrong type");
        goto do_call;
      }
      case 0x1A: NEED(1); sp--; break;
      case 0x1B: case 0x1C: {
        if (op == 0x1C) {
          uint32_t k;
          U32(k);
          // Skips the listed value types as k bytes.
          if (k > end - pc) TRAP("bad number");
          pc += k;
        }
        NEED(3);
        uint32_t c = (uint32_t)S[sp - 1];
        sp -= 2;
        // Stack a, b, c: c decides; after sp -= 2 the top is a, and a zero c replaces it with b.
        if (!c) S[sp - 1] = S[sp];
        break;
      }
      case 0x20: {
        uint32_t i;
        U32(i);
        if (i >= nloc) TRAP("bad local");
        // No NEED: a push; the loop head checks room.
        S[sp] = S[fp + i];
        sp++;
        break;
      }
      case 0x21: case 0x22: {
        uint32_t i;
        U32(i);
        // sp == floor_ means no value above the locals to store.
        if (i >= nloc || sp == floor_) TRAP("bad local");
        S[fp + i] = S[sp - 1];
        // The tee form keeps the value on the stack.
        if (op == 0x21) sp--;
        break;
      }
      case 0x23: {
        uint32_t i;
        U32(i);
        if (i >= w->nglob) TRAP("bad global");
        S[sp++] = w->glob[i];
        break;
      }
      case 0x24: {
        uint32_t i;
        U32(i);
        if (i >= w->nglob || sp == floor_) TRAP("bad global");
        w->glob[i] = S[--sp];
        break;
      }
      // The load and store cases differ only in width and extension: 0x2C reads a signed byte
      // extended to 32 bits, 0x30 the same byte extended to 64 bits.
      case 0x28: LOAD(uint32_t, uint32_t)
      case 0x29: LOAD(uint64_t, uint64_t)
      case 0x2A: LOAD(uint32_t, uint32_t)
      case 0x2B: LOAD(uint64_t, uint64_t)
      case 0x2C: LOAD(int8_t, uint32_t)
      case 0x2D: LOAD(uint8_t, uint32_t)
      case 0x2E: LOAD(int16_t, uint32_t)
      case 0x2F: LOAD(uint16_t, uint32_t)
      case 0x30: LOAD(int8_t, int64_t)
      case 0x31: LOAD(uint8_t, uint64_t)
      case 0x32: LOAD(int16_t, int64_t)
      case 0x33: LOAD(uint16_t, uint64_t)
      case 0x34: LOAD(int32_t, int64_t)
      case 0x35: LOAD(uint32_t, uint64_t)
      case 0x36: STORE(uint32_t)
      case 0x37: STORE(uint64_t)
      case 0x38: STORE(uint32_t)
      case 0x39: STORE(uint64_t)
      case 0x3A: STORE(uint8_t)
      case 0x3B: STORE(uint16_t)
      case 0x3C: STORE(uint8_t)
      case 0x3D: STORE(uint16_t)
      case 0x3E: STORE(uint32_t)
      case 0x3F:
        // Skips the memory index byte.
        if (pc >= end) TRAP("bad number");
        pc++;
        S[sp++] = w->pages;
        break;
      case 0x40: {
        if (pc >= end) TRAP("bad number");
        pc++;
        NEED(1);
        uint32_t d = (uint32_t)S[sp - 1];
        uint64_t want = (uint64_t)w->pages + d;
        uint64_t old = w->pages;
        // Beyond maxpages the result is 0xFFFFFFFF (-1 as i32) and memory is unchanged; a failed
        // realloc answers the same.
        if (want > w->maxpages) {
          S[sp - 1] = 0xFFFFFFFFu;
          break;
        }
        // Growing by 0 returns the current size without reallocating.
        if (d) {
          // The spare byte past the pages is kept.
          uint8_t* nm = (uint8_t*)realloc(w->mem, want * WA_PAGE + 1);
          if (!nm) {
            S[sp - 1] = 0xFFFFFFFFu;
            break;
          }
          // Zeroes from the old end; when old is 0 one more byte is zeroed, covering the whole
          // buffer.
          memset(nm + old * WA_PAGE, 0, (uint64_t)d * WA_PAGE + (old ? 0 : 1));
          // M is the loop's copy of the pointer and must follow the realloc.
          w->mem = M = nm;
          w->pages = (uint32_t)want;
          msize = want * WA_PAGE;
        }
        S[sp - 1] = old;
        break;
      }
      case 0x41: {
        uint64_t v;
        if (!rd_s(B, end, pc, 32, v)) TRAP("bad number");
        // Cut to 32 bits, so i32 values never carry upper bits.
        S[sp++] = (uint32_t)v;
        break;
      }
      case 0x42: {
        uint64_t v;
        if (!rd_s(B, end, pc, 64, v)) TRAP("bad number");
        S[sp++] = v;
        break;
      }
      case 0x43:
        if (end - pc < 4) TRAP("bad number");
        // The bit pattern goes straight from the code into the slot.
        S[sp++] = ld<uint32_t>(B + pc);
        pc += 4;
        break;
      case 0x44:
        if (end - pc < 8) TRAP("bad number");
        S[sp++] = ld<uint64_t>(B + pc);
        pc += 8;
        break;

      // Comparisons push 0 or 1 as an i32.
      case 0x45: UN_I32(a == 0)
      case 0x46: BIN_I32(a == b)
      case 0x47: BIN_I32(a != b)
      case 0x48: BIN_I32((int32_t)a < (int32_t)b)
      case 0x49: BIN_I32(a < b)
      case 0x4A: BIN_I32((int32_t)a > (int32_t)b)
      case 0x4B: BIN_I32(a > b)
      case 0x4C: BIN_I32((int32_t)a <= (int32_t)b)
      case 0x4D: BIN_I32(a <= b)
      case 0x4E: BIN_I32((int32_t)a >= (int32_t)b)
      case 0x4F: BIN_I32(a >= b)
      case 0x50: UN_I64(a == 0)
      case 0x51: BIN_I64(a == b)
      case 0x52: BIN_I64(a != b)
      case 0x53: BIN_I64((int64_t)a < (int64_t)b)
      case 0x54: BIN_I64(a < b)
      case 0x55: BIN_I64((int64_t)a > (int64_t)b)
      case 0x56: BIN_I64(a > b)
      case 0x57: BIN_I64((int64_t)a <= (int64_t)b)
      case 0x58: BIN_I64(a <= b)
      case 0x59: BIN_I64((int64_t)a >= (int64_t)b)
      case 0x5A: BIN_I64(a >= b)
      case 0x5B: CMP_F32(a == b)
      case 0x5C: CMP_F32(a != b)
      case 0x5D: CMP_F32(a < b)
      case 0x5E: CMP_F32(a > b)
      case 0x5F: CMP_F32(a <= b)
      case 0x60: CMP_F32(a >= b)
      case 0x61: CMP_F64(a == b)
      case 0x62: CMP_F64(a != b)
      case 0x63: CMP_F64(a < b)
      case 0x64: CMP_F64(a > b)
      case 0x65: CMP_F64(a <= b)
      case 0x66: CMP_F64(a >= b)

      case 0x67: UN_I32(std::countl_zero(a))
      case 0x68: UN_I32(std::countr_zero(a))
      case 0x69: UN_I32(std::popcount(a))
      case 0x6A: BIN_I32(a + b)
      case 0x6B: BIN_I32(a - b)
      case 0x6C: BIN_I32(a * b)
      case 0x6D: case 0x6E: case 0x6F: case 0x70: {
        NEED(2);
        uint32_t b = (uint32_t)S[sp - 1], a = (uint32_t)S[sp - 2];
        // Division by zero traps before anything else is tested.
        if (b == 0) TRAP("integer divide by zero");
        uint32_t v;
        if (op == 0x6D) {
          // The quotient of INT32_MIN by -1 does not fit and traps.
          if (a == 0x80000000u && b == 0xFFFFFFFFu) TRAP("integer overflow");
          v = (uint32_t)((int32_t)a / (int32_t)b);
        } else if (op == 0x6E) {
          v = a / b;
        } else if (op == 0x6F) {
          // A remainder by -1 is always 0; computing INT32_MIN % -1 in C++ would overflow, so it
          // is answered directly.
          v = b == 0xFFFFFFFFu ? 0 : (uint32_t)((int32_t)a % (int32_t)b);
        } else {
          v = a % b;
        }
        sp--;
        S[sp - 1] = v;
        break;
      }
      // Shift counts are masked, so a shift by 33 acts as a shift by 1.
      case 0x71: BIN_I32(a & b)
      case 0x72: BIN_I32(a | b)
      case 0x73: BIN_I32(a ^ b)
      case 0x74: BIN_I32(a << (b & 31))
      case 0x75: BIN_I32((int32_t)a >> (b & 31))
      case 0x76: BIN_I32(a >> (b & 31))
      case 0x77: BIN_I32(std::rotl(a, (int)(b & 31)))
      case 0x78: BIN_I32(std::rotr(a, (int)(b & 31)))
      case 0x79: UN_I64(std::countl_zero(a))
      case 0x7A: UN_I64(std::countr_zero(a))
      case 0x7B: UN_I64(std::popcount(a))
      case 0x7C: BIN_I64(a + b)
      case 0x7D: BIN_I64(a - b)
      case 0x7E: BIN_I64(a * b)
      case 0x7F: case 0x80: case 0x81: case 0x82: {
        NEED(2);
        uint64_t b = S[sp - 1], a = S[sp - 2], v;
        if (b == 0) TRAP("integer divide by zero");
        if (op == 0x7F) {
          // Same rules as the 32-bit group, with INT64_MIN by -1 trapping.
          if (a == 0x8000000000000000ull && b == ~0ull) TRAP("integer overflow");
          v = (uint64_t)((int64_t)a / (int64_t)b);
        } else if (op == 0x80) {
          v = a / b;
        } else if (op == 0x81) {
          v = b == ~0ull ? 0 : (uint64_t)((int64_t)a % (int64_t)b);
        } else {
          v = a % b;
        }
        sp--;
        S[sp - 1] = v;
        break;
      }
      case 0x83: BIN_I64(a & b)
      case 0x84: BIN_I64(a | b)
      case 0x85: BIN_I64(a ^ b)
      case 0x86: BIN_I64(a << (b & 63))
      case 0x87: BIN_I64((int64_t)a >> (b & 63))
      case 0x88: BIN_I64(a >> (b & 63))
      case 0x89: BIN_I64(std::rotl(a, (int)(b & 63)))
      case 0x8A: BIN_I64(std::rotr(a, (int)(b & 63)))

      case 0x8B: NEED(1); S[sp - 1] = (uint32_t)S[sp - 1] & 0x7FFFFFFFu; break;
      // Negation on the bits flips only the sign, keeping a NaN's payload.
      case 0x8C: NEED(1); S[sp - 1] = (uint32_t)S[sp - 1] ^ 0x80000000u; break;
      case 0x8D: ROUND_F32(rceil)
      case 0x8E: ROUND_F32(rfloor)
      case 0x8F: ROUND_F32(rtrunc)
      case 0x90: ROUND_F32(rnearest)
      case 0x91: UN_F32(std::sqrt(a))
      case 0x92: BIN_F32(a + b)
      case 0x93: BIN_F32(a - b)
      case 0x94: BIN_F32(a * b)
      case 0x95: BIN_F32(a / b)
      case 0x96: BIN_F32(fmin_(a, b))
      case 0x97: BIN_F32(fmax_(a, b))
      case 0x98: {
        NEED(2);
        uint32_t b = (uint32_t)S[sp - 1], a = (uint32_t)S[sp - 2];
        sp--;
        // Copysign on the bits: a's magnitude with b's sign.
        S[sp - 1] = (a & 0x7FFFFFFFu) | (b & 0x80000000u);
        break;
      }
      // abs and neg on the bits, so NaN payloads are kept.
      case 0x99: NEED(1); S[sp - 1] &= 0x7FFFFFFFFFFFFFFFull; break;
      case 0x9A: NEED(1); S[sp - 1] ^= 0x8000000000000000ull; break;
      case 0x9B: ROUND_F64(rceil)
      case 0x9C: ROUND_F64(rfloor)
      case 0x9D: ROUND_F64(rtrunc)
      case 0x9E: ROUND_F64(rnearest)
      case 0x9F: UN_F64(std::sqrt(a))
      case 0xA0: BIN_F64(a + b)
      case 0xA1: BIN_F64(a - b)
      case 0xA2: BIN_F64(a * b)
      case 0xA3: BIN_F64(a / b)
      case 0xA4: BIN_F64(fmin_(a, b))
      case 0xA5: BIN_F64(fmax_(a, b))
      case 0xA6: {
        NEED(2);
        uint64_t b = S[sp - 1], a = S[sp - 2];
        sp--;
        S[sp - 1] = (a & 0x7FFFFFFFFFFFFFFFull) | (b & 0x8000000000000000ull);
        break;
      }

      // Keeps the low 32 bits.
      case 0xA7: UN_I64((uint32_t)a)
      case 0xA8: CONV_TRAP(I32S, f32(S[sp - 1]))
      case 0xA9: CONV_TRAP(I32U, f32(S[sp - 1]))
      case 0xAA: CONV_TRAP(I32S, f64(S[sp - 1]))
      case 0xAB: CONV_TRAP(I32U, f64(S[sp - 1]))
      case 0xAC: UN_I64((uint64_t)(int64_t)(int32_t)(uint32_t)a)
      case 0xAD: UN_I64((uint32_t)a)
      case 0xAE: CONV_TRAP(I64S, f32(S[sp - 1]))
      case 0xAF: CONV_TRAP(I64U, f32(S[sp - 1]))
      case 0xB0: CONV_TRAP(I64S, f64(S[sp - 1]))
      case 0xB1: CONV_TRAP(I64U, f64(S[sp - 1]))
      case 0xB2: NEED(1); S[sp - 1] = bits((float)(int32_t)(uint32_t)S[sp - 1]); break;
      case 0xB3: NEED(1); S[sp - 1] = bits((float)(uint32_t)S[sp - 1]); break;
      case 0xB4: NEED(1); S[sp - 1] = bits((float)(int64_t)S[sp - 1]); break;
      // The slot read as an unsigned 64-bit value.
      case 0xB5: NEED(1); S[sp - 1] = bits((float)S[sp - 1]); break;
      case 0xB6: NEED(1); S[sp - 1] = bits((float)f64(S[sp - 1])); break;
      case 0xB7: NEED(1); S[sp - 1] = bits((double)(int32_t)(uint32_t)S[sp - 1]); break;
      case 0xB8: NEED(1); S[sp - 1] = bits((double)(uint32_t)S[sp - 1]); break;
      case 0xB9: NEED(1); S[sp - 1] = bits((double)(int64_t)S[sp - 1]); break;
      case 0xBA: NEED(1); S[sp - 1] = bits((double)S[sp - 1]); break;
      case 0xBB: NEED(1); S[sp - 1] = bits((double)f32(S[sp - 1])); break;
      // Reinterpreting keeps the low 32 bits as they are.
      case 0xBC: NEED(1); S[sp - 1] = (uint32_t)S[sp - 1]; break;
      // 64-bit reinterpretations change nothing in a 64-bit slot.
      case 0xBD: case 0xBF: NEED(1); break;
      case 0xBE: NEED(1); S[sp - 1] = (uint32_t)S[sp - 1]; break;
      // Extensions from the low 8, 16 or 32 bits.
      case 0xC0: UN_I32((int32_t)(int8_t)a)
      case 0xC1: UN_I32((int32_t)(int16_t)a)
      case 0xC2: UN_I64((int64_t)(int8_t)a)
      case 0xC3: UN_I64((int64_t)(int16_t)a)
      case 0xC4: UN_I64((int64_t)(int32_t)a)

      case 0xFC: {
        uint32_t sub;
        U32(sub);
        if (sub <= 7) {
          NEED(1);
          // Bit 1 of sub picks an f64 source; an f32 widens to double exactly. Example: sub 5
          // reads an f32 and kinds[5] is I64U.
          double x = (sub & 2) ? f64(S[sp - 1]) : (double)f32(S[sp - 1]);
          static const Conv kinds[8] = {I32S, I32U, I32S, I32U, I64S, I64U, I64S, I64U};
          S[sp - 1] = conv_sat(kinds[sub], x);
          break;
        }
        if (sub == 10 || sub == 11) {
          // memory.copy carries two memory index bytes, memory.fill one.
          uint64_t skip = sub == 10 ? 2 : 1;
          if (end - pc < skip) TRAP("bad number");
          pc += skip;
          NEED(3);
          // n is the count, s the source address or the fill byte, d the destination.
          uint64_t n = (uint32_t)S[sp - 1], s = (uint32_t)S[sp - 2], d = (uint32_t)S[sp - 3];
          sp -= 3;
          // Each sum of two 32-bit values is in 64 bits, so it cannot wrap past the test.
          if (d + n > msize || (sub == 10 && s + n > msize)) TRAP("memory access out of bounds");
          // memmove, as source and destination may overlap.
          if (sub == 10) memmove(M + d, M + s, n);
          else memset(M + d, (uint8_t)s, n);
          break;
        }
        TRAP("unsupported instruction (0xFC)");
      }
      default:
        TRAP("unsupported instruction");
    }
    continue;

  do_branch: {
    // depth must name a label of the current function.
    if (depth >= csp - cbase) TRAP("branch to a missing label");
    const WaLab& t = L[csp - 1 - depth];
    NEED(t.arity);
    memmove(S + t.height, S + sp - t.arity, t.arity * sizeof(uint64_t));
    sp = t.height + t.arity;
    // Keeps the target label: a loop stays open, and a block's end byte at the target pops it.
    // Example: csp 5, depth 2: the target is L[2] and csp becomes 3.
    csp -= depth;
    pc = t.cont;
    continue;
  }

  do_call: {
    if (callee >= w->nfunc) TRAP("call of a missing function");
    const WaType& t = w->types[w->ftype[callee]];
    NEED(t.np);
    if (callee < w->nimp) {
      // The arguments leave the stack before the host runs.
      sp -= t.np;
      // Host functions read their arguments by position; a short import type reads zeros.
      memset(args, 0, sizeof args);
      memcpy(args, S + sp, t.np * sizeof(uint64_t));
      uint8_t id = w->impid[callee];
      SAVE();
      // The hook gets only imports with id 0, and only when set; everything else goes to wa_host.
      uint64_t res = !id && w->hook ? w->hook(w, callee, args, t.np) : wa_host(w, id, args);
      // The host may have grown or replaced memory.
      M = w->mem;
      msize = (uint64_t)w->pages * WA_PAGE;
      // An exit ends the whole run with result 0.
      if (w->exited) {
        w->steps = steps;
        wa_release_run(w);
        return 0;
      }
      // The first result is the host's value, cut to 32 bits for known ids; any further results
      // are zero.
      for (uint32_t k = 0; k < t.nr; k++) S[sp++] = k ? 0 : (id ? (uint32_t)res : res);
      // The pause comes after the results are pushed, so resuming continues after the call.
      if (w->pause_req) {
        w->pause_req = 0;
        SAVE();
        return 2;
      }
      continue;
    }
    if (nfr >= WA_FRAMES) TRAP("call stack exhausted");
    uint32_t d = callee - w->nimp;
    uint32_t nl = t.np + w->fnlocals[d];
    // The arguments already on the stack become the callee's first locals in place.
    uint64_t nfp = sp - t.np;
    if (nfp + nl + 16 >= WA_STACK) TRAP("value stack exhausted");
    if (csp >= WA_CTL) TRAP("blocks nested too deep");
    // The return pc is just past the callee index; csp becomes the label base of the new frame.
    F[nfr++] = WaFrame{callee, (uint32_t)pc, (uint32_t)nfp, (uint32_t)csp, nl};
    // Zeroes the declared locals. Example: sp 20, np 2, nl 5: nfp 18, S[20..22] zeroed, sp 23.
    memset(S + sp, 0, (nfp + nl - sp) * sizeof(uint64_t));
    sp = nfp + nl;
    fp = (uint32_t)nfp;
    nloc = nl;
    floor_ = (uint32_t)sp;
    cbase = csp;
    // The callee's own label, targeting its final end byte.
    L[csp++] = WaLab{w->fend[d] - 1, (uint32_t)sp, t.nr, 0, t.nr};
    pc = w->fstart[d];
    end = w->fend[d];
    continue;
  }

  do_return: {
    const WaFrame& f = F[nfr - 1];
    uint32_t nr = w->types[w->ftype[f.fn]].nr;
    NEED(nr);
    // Results move down to the frame base, over parameters and locals.
    memmove(S + fp, S + sp - nr, nr * sizeof(uint64_t));
    sp = fp + nr;
    // Drops the function's label and any blocks left open.
    csp = f.cbase;
    uint32_t ret = f.retpc;
    nfr--;
    if (nfr == 0) {
      // Frame 0 has fp 0, so its results now sit at S[0].
      memcpy(w->ret, S, nr * sizeof(uint64_t));
      w->steps = steps;
      wa_release_run(w);
      return 0;
    }
    const WaFrame& c = F[nfr - 1];
    fp = c.fp;
    nloc = c.nloc;
    // The caller's values above its locals stay counted, now followed by the results.
    floor_ = fp + nloc;
    cbase = c.cbase;
    end = w->fend[c.fn - w->nimp];
    pc = ret;
    continue;
  }
  }

trapped:
  w->steps = steps;
  // Steps are kept for the caller; trap releases the run and records fault.
  return trap(w, fault);
#undef SAVE
#undef TRAP
#undef NEED
#undef U32
}

int wa_call(Wa* w, uint32_t fn, const uint64_t* args, uint32_t nargs) {
  // A paused run would be lost by starting another.
  if (w->r.started) return wa_fail(w, "a run is under way");
  if (start_fn(w, fn, args, nargs) < 0) return -1;
  int rc;
  // Pauses are resumed at once, so this returns only 0 or -1; results are in w->ret.
  do rc = wa_run(w, fn, ~0ull);
  while (rc == 1 || rc == 2);
  return rc;
}

int wa_step(Wa* w, uint64_t slice) {
  // A slice of 0 would pause at once and never advance.
  if (slice < 1) slice = 1;
  for (;;) {
    if (w->finished) return w->trapped ? -1 : 0;
    if (!w->r.started) {
      // startfn is -1 when the module has none; only a defined function is ever run.
      if (w->phase == 0 && w->startfn >= 0 && (uint32_t)w->startfn >= w->nimp) w->phase = 1;
      else w->phase = 2;
    }
    uint32_t fn = (uint32_t)(w->phase == 1 ? w->startfn : w->entry);
    int rc = wa_run(w, fn, slice);
    // 1 is the slice ending and 2 a host pause; both resume on the next call.
    if (rc == 1 || rc == 2) return rc;
    if (rc < 0) {
      w->finished = w->trapped = 1;
      return -1;
    }
    // After phase 1 the loop goes on to the entry; an exit or the entry's return finishes.
    if (w->exited || w->phase == 2) {
      w->finished = 1;
      return 0;
    }
  }
}
