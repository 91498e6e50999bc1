// Block scan: one walk over each body at load time records where every block, loop and if has its
// else and end, and the decoded targets of every br_table, so the interpreter never scans forward
// or decodes a target list at run time.
#include <cstdlib>

#include "wa.h"

namespace {

int skip_u(const Wa* w, uint64_t end, uint64_t* p, int n) {
  uint64_t v;
  for (int i = 0; i < n; i++)
    if (wa_leb(w->b, end, p, 0, 32, &v) < 0) return -1;
  return 0;
}

int skip_bytes(uint64_t end, uint64_t* p, uint64_t n) {
  if (n > end - *p) return -1;
  *p += n;
  return 0;
}

// Steps over the immediates of the opcode just read; -1 when they are malformed or run past end.
int wa_skip(const Wa* w, uint8_t op, uint64_t end, uint64_t* p) {
  uint64_t v;
  switch (op) {
    case 0x02: case 0x03: case 0x04:
      return wa_leb(w->b, end, p, 1, 33, &v);
    case 0x0C: case 0x0D: case 0x10: case 0x20: case 0x21: case 0x22: case 0x23: case 0x24:
    case 0x25: case 0x26: case 0xD2:
      return skip_u(w, end, p, 1);
    case 0x11:
      return skip_u(w, end, p, 2);
    case 0x1C:
      if (wa_leb(w->b, end, p, 0, 32, &v) < 0) return -1;
      return skip_bytes(end, p, v);
    case 0x3F: case 0x40: case 0xD0:
      return skip_bytes(end, p, 1);
    case 0x41:
      return wa_leb(w->b, end, p, 1, 32, &v);
    case 0x42:
      return wa_leb(w->b, end, p, 1, 64, &v);
    case 0x43:
      return skip_bytes(end, p, 4);
    case 0x44:
      return skip_bytes(end, p, 8);
    case 0xFC:
      if (wa_leb(w->b, end, p, 0, 32, &v) < 0) return -1;
      switch (v) {
        case 8: case 12: case 14: return skip_u(w, end, p, 2);
        case 9: case 13: case 15: case 16: case 17: return skip_u(w, end, p, 1);
        case 10: return skip_bytes(end, p, 2);
        case 11: return skip_bytes(end, p, 1);
        default: return 0;
      }
    default:
      if (op >= 0x28 && op <= 0x3E) return skip_u(w, end, p, 2);
      return 0;
  }
}

// Makes room for one more entry in a table that starts at 256 entries and doubles when full.
template <class T, class N>
bool room(T*& table, N count, N& cap) {
  if (count < cap) return true;
  uint64_t want = cap ? (uint64_t)cap * 2 : 256;
  T* t = (T*)realloc(table, want * sizeof(T));
  if (!t) return false;
  table = t;
  cap = (N)want;
  return true;
}

// Records a br_table at `at` (its opcode; *p just past it): decodes its count and its n + 1
// label depths into the instance's tables once, so a run never decodes them again.
int record_brtable(Wa* w, uint64_t at, uint64_t end, uint64_t* p) {
  uint64_t n, d;
  if (wa_leb(w->b, end, p, 0, 32, &n) < 0) return -1;
  if (!room(w->brt, w->nbrt, w->capbrt)) return wa_fail(w, "out of memory");
  w->brt[w->nbrt] = WaBrt{(uint32_t)at, (uint32_t)n, w->nbrdep};
  for (uint64_t i = 0; i <= n; i++) {
    if (wa_leb(w->b, end, p, 0, 32, &d) < 0) return -1;
    if (!room(w->brdep, w->nbrdep, w->capbrdep)) return wa_fail(w, "out of memory");
    w->brdep[w->nbrdep++] = (uint32_t)d;
  }
  w->nbrt++;
  return 0;
}

int scan_body(Wa* w, uint64_t start, uint64_t end, uint32_t* open) {
  uint32_t depth = 0;
  uint64_t p = start;
  while (p < end) {
    uint64_t at = p;
    uint8_t op = w->b[p++];
    if (op == 0x02 || op == 0x03 || op == 0x04) {
      if (depth >= WA_SCANDEPTH) return wa_fail(w, "blocks nested too deep");
      if (!room(w->blk, w->nblk, w->capblk)) return wa_fail(w, "out of memory");
      w->blk[w->nblk] = WaBlk{(uint32_t)at, 0, 0};
      open[depth++] = w->nblk++;
    } else if (op == 0x05) {
      if (!depth) return wa_fail(w, "else outside a block");
      w->blk[open[depth - 1]].els = (uint32_t)at;
      continue;
    } else if (op == 0x0B) {
      if (depth) {
        w->blk[open[--depth]].end = (uint32_t)at;
        continue;
      }
      if (p != end) return wa_fail(w, "code after the final end");
      return 0;
    } else if (op == 0x0E) {
      if (record_brtable(w, at, end, &p) < 0) return wa_fail(w, "bad instruction");
      continue;
    }
    if (wa_skip(w, op, end, &p) < 0) return wa_fail(w, "bad instruction");
  }
  return wa_fail(w, "function has no end");
}

}  // namespace

int wa_scan(Wa* w, uint64_t start, uint64_t end) {
  uint32_t* open = (uint32_t*)malloc(WA_SCANDEPTH * sizeof(uint32_t));
  if (!open) return wa_fail(w, "out of memory");
  int rc = scan_body(w, start, end, open);
  free(open);
  return rc;
}

namespace {

// Bisection over a table in position order: the entry whose pos equals pos, or none.
template <class T>
const T* find_pos(const T* table, uint32_t count, uint32_t pos) {
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (table[mid].pos < pos) lo = mid + 1;
    else hi = mid;
  }
  return lo < count && table[lo].pos == pos ? &table[lo] : nullptr;
}

}  // namespace

const WaBlk* wa_findblk(const Wa* w, uint32_t pos) { return find_pos(w->blk, w->nblk, pos); }

const WaBrt* wa_findbrt(const Wa* w, uint32_t pos) { return find_pos(w->brt, w->nbrt, pos); }
