// Families bm_ and hc_: the block map (one bitmap of the blocks in use) and the block cache (block
// contents by block number, least recently used first out), kept by the floor for a file system
// written in HazelCode. Both belong to the system: nothing here is given back when a task ends.
// None of these builtins faults; the block map's are refused to user tasks by the builtin step.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "hc_builtin.h"

// ---- block map ----

static uint8_t* g_bm;     // the bits, none without a map
static uint64_t g_bm_bits;

static bool bm_bit(uint64_t i) { return (g_bm[i >> 3] >> (i & 7)) & 1; }

// A number as a whole count, truncated toward zero; false when it is negative or not a number.
static bool whole(const Val* v, double* out) {
  double d = std::trunc(as_num(v));
  if (!(d >= 0)) return false;
  *out = d;
  return true;
}

static int bi_bm_init(Vm* vm, int k) {
  double bits = std::trunc(as_num(hc_arg(vm, k, 0)));
  free(g_bm);
  g_bm = nullptr;
  g_bm_bits = 0;
  if (bits >= 1 && bits < 4e12) {
    g_bm = (uint8_t*)calloc(((uint64_t)bits + 7) / 8, 1);
    if (g_bm) g_bm_bits = (uint64_t)bits;
  }
  return hc_bi_return(vm, k, v_float(g_bm ? 1 : 0));
}

static int bi_bm_get(Vm* vm, int k) {
  double i = as_num(hc_arg(vm, k, 0));
  int bit = 1;  // a bit that does not exist reads as taken
  if (g_bm && i >= 0 && std::trunc(i) < (double)g_bm_bits) bit = bm_bit((uint64_t)i);
  return hc_bi_return(vm, k, v_float(bit));
}

static int bi_bm_used(Vm* vm, int k) {
  uint64_t n = 0;
  if (g_bm)
    for (uint64_t b = 0; b < (g_bm_bits + 7) / 8; b++) n += (uint64_t)__builtin_popcount(g_bm[b]);
  return hc_bi_return(vm, k, v_float((double)n));
}

// Sets or clears bits i .. i+n-1, cut at the map's end.
static int bm_change(Vm* vm, int k, bool set) {
  double i, n;
  int ok = 0;
  if (g_bm && whole(hc_arg(vm, k, 0), &i) && whole(hc_arg(vm, k, 1), &n)) {
    ok = 1;
    double end = std::min(i + n, (double)g_bm_bits);
    for (uint64_t b = (uint64_t)std::min(i, (double)g_bm_bits); b < (uint64_t)end; b++) {
      if (set) g_bm[b >> 3] |= (uint8_t)(1u << (b & 7));
      else g_bm[b >> 3] &= (uint8_t)~(1u << (b & 7));
    }
  }
  return hc_bi_return(vm, k, v_float(ok));
}
static int bi_bm_set(Vm* vm, int k) { return bm_change(vm, k, true); }
static int bi_bm_clear(Vm* vm, int k) { return bm_change(vm, k, false); }

// The first run of n clear bits from `from` on (never wrapping), now set; full bytes are skipped.
static int bi_bm_alloc(Vm* vm, int k) {
  double n, from;
  double got = -1;
  if (g_bm && whole(hc_arg(vm, k, 0), &n) && n >= 1 && whole(hc_arg(vm, k, 1), &from) &&
      from < (double)g_bm_bits && n <= (double)g_bm_bits) {
    uint64_t want = (uint64_t)n, run = 0, start = 0, b = (uint64_t)from;
    while (b < g_bm_bits) {
      if ((b & 7) == 0 && g_bm[b >> 3] == 0xff) {
        run = 0;
        b += 8;
        continue;
      }
      if (bm_bit(b)) {
        run = 0;
      } else {
        if (run == 0) start = b;
        if (++run == want) {
          for (uint64_t j = start; j <= b; j++) g_bm[j >> 3] |= (uint8_t)(1u << (j & 7));
          got = (double)start;
          break;
        }
      }
      b++;
    }
  }
  return hc_bi_return(vm, k, v_float(got));
}

// ---- block cache ----

enum { HC_TAB = 8192, HC_GROW = 8192 };

struct HcE {
  double key;
  char* data;
  uint64_t n;
  HcE* hnext;
  HcE* lprev;  // more recently used
  HcE* lnext;  // less recently used
};

static HcE** g_hc_tab;
static HcE *g_hc_head, *g_hc_tail;
static uint64_t g_hc_bytes, g_hc_cap, g_hc_cfg, g_hc_count;
static uint64_t g_hc_hits, g_hc_misses, g_hc_out;
static bool g_hc_trimmed_off;  // hc_trim(0) turned the cache off until the next hc_init

static uint64_t hc_slot(double key) {
  int64_t i = (key >= 9.2e18 || key <= -9.2e18 || key != key) ? 0 : (int64_t)key;
  return (((uint64_t)i * 0x9E3779B97F4A7C15ull) >> 40) & (HC_TAB - 1);
}

static HcE* hc_find(double key) {
  if (!g_hc_tab) return nullptr;
  for (HcE* e = g_hc_tab[hc_slot(key)]; e; e = e->hnext)
    if (e->key == key) return e;
  return nullptr;
}

static void hc_unlink_lru(HcE* e) {
  (e->lprev ? e->lprev->lnext : g_hc_head) = e->lnext;
  (e->lnext ? e->lnext->lprev : g_hc_tail) = e->lprev;
  e->lprev = e->lnext = nullptr;
}

static void hc_push_front(HcE* e) {
  e->lprev = nullptr;
  e->lnext = g_hc_head;
  (g_hc_head ? g_hc_head->lprev : g_hc_tail) = e;
  g_hc_head = e;
}

static void hc_remove(HcE* e) {
  HcE** p = &g_hc_tab[hc_slot(e->key)];
  while (*p != e) p = &(*p)->hnext;
  *p = e->hnext;
  hc_unlink_lru(e);
  g_hc_bytes -= e->n;
  g_hc_count--;
  free(e->data);
  free(e);
}

static void hc_clear() {
  while (g_hc_head) hc_remove(g_hc_head);
}

static void hc_push_out_to(uint64_t target) {
  while (g_hc_bytes > target && g_hc_tail) {
    hc_remove(g_hc_tail);
    g_hc_out++;
  }
}

static uint64_t hc_trim_to(double bytes) {
  double t = std::trunc(bytes);
  uint64_t target = t > 0 ? (t >= 1.8e19 ? UINT64_MAX : (uint64_t)t) : 0;
  hc_push_out_to(target);
  if (g_hc_cap > g_hc_bytes) g_hc_cap = g_hc_bytes;
  g_hc_trimmed_off = target == 0;
  return g_hc_bytes;
}

static void hc_creep() {
  if (g_hc_cap < g_hc_cfg) g_hc_cap = std::min(g_hc_cap + HC_GROW, g_hc_cfg);
}

static int bi_hc_init(Vm* vm, int k) {
  double max = std::trunc(as_num(hc_arg(vm, k, 0)));
  if (g_hc_tab) hc_clear();
  else g_hc_tab = (HcE**)calloc(HC_TAB, sizeof(HcE*));
  g_hc_cap = (g_hc_tab && max >= 0 && max < 1e9) ? (uint64_t)max : 0;
  g_hc_cfg = g_hc_cap;
  g_hc_hits = g_hc_misses = g_hc_out = 0;
  g_hc_trimmed_off = false;
  return hc_bi_return(vm, k, v_float(g_hc_tab ? 1 : 0));
}

// Keeps a copy of the block. A put that keeps nothing forgets what was held under that key: the
// disk took the newer bytes, so the older ones must never be answered again. A put turned away
// only because a trim brought the cap below what it was configured to still lets the cap creep
// back up, so blocks of the usual size are kept again after a small trim.
static int bi_hc_put(Vm* vm, int k) {
  double key = as_num(hc_arg(vm, k, 0));
  const Val* b = hc_arg(vm, k, 1);
  HcE* old = hc_find(key);
  bool fits_cap = b->tag == V_STR && b->slen >= 1 && b->slen <= g_hc_cap / 2;
  char* copy = nullptr;
  if (g_hc_tab && g_hc_cap > 0 && fits_cap) copy = (char*)malloc(b->slen);
  HcE* e = old;
  if (copy && !e) {
    e = (HcE*)calloc(1, sizeof(HcE));
    if (e) {
      e->key = key;
      e->hnext = g_hc_tab[hc_slot(key)];
      g_hc_tab[hc_slot(key)] = e;
      hc_push_front(e);
      g_hc_count++;
    }
  }
  if (copy && e) {
    memcpy(copy, b->s, b->slen);
    free(e->data);
    g_hc_bytes = g_hc_bytes - e->n + b->slen;
    e->data = copy;
    e->n = b->slen;
    hc_unlink_lru(e);
    hc_push_front(e);
    hc_push_out_to(g_hc_cap);
    hc_creep();
  } else {
    free(copy);
    if (old) hc_remove(old);
    if (g_hc_tab && !g_hc_trimmed_off && b->tag == V_STR && b->slen >= 1 &&
        b->slen <= g_hc_cfg / 2)
      hc_creep();
  }
  return hc_bi_return(vm, k, v_float(0));
}

static int bi_hc_get(Vm* vm, int k) {
  HcE* e = hc_find(as_num(hc_arg(vm, k, 0)));
  if (!e) {
    g_hc_misses++;
    return hc_bi_return(vm, k, v_strn("", 0));
  }
  g_hc_hits++;
  hc_unlink_lru(e);
  hc_push_front(e);
  return hc_bi_return(vm, k, v_strn(e->data, e->n));
}

static int bi_hc_drop(Vm* vm, int k) {
  HcE* e = hc_find(as_num(hc_arg(vm, k, 0)));
  if (e) hc_remove(e);
  return hc_bi_return(vm, k, v_float(e ? 1 : 0));
}

static int bi_hc_stat(Vm* vm, int k) {
  double w = std::trunc(as_num(hc_arg(vm, k, 0)));
  uint64_t r = w == 0 ? g_hc_hits : w == 1 ? g_hc_misses : w == 2 ? g_hc_bytes
             : w == 3 ? g_hc_count : w == 4 ? g_hc_out : 0;
  return hc_bi_return(vm, k, v_float((double)r));
}

static int bi_hc_trim(Vm* vm, int k) {
  return hc_bi_return(vm, k, v_float((double)hc_trim_to(as_num(hc_arg(vm, k, 0)))));
}

static const BiEntry BLOCK[] = {
    {"bm_init", 1, 1, bi_bm_init},   {"bm_get", 1, 1, bi_bm_get},
    {"bm_used", 0, 0, bi_bm_used},   {"bm_set", 2, 2, bi_bm_set},
    {"bm_clear", 2, 2, bi_bm_clear}, {"bm_alloc", 2, 2, bi_bm_alloc},
    {"hc_init", 1, 1, bi_hc_init},   {"hc_get", 1, 1, bi_hc_get},
    {"hc_put", 2, 2, bi_hc_put},     {"hc_drop", 1, 1, bi_hc_drop},
    {"hc_stat", 1, 1, bi_hc_stat},   {"hc_trim", 1, 1, bi_hc_trim},
};
extern const BiFamily bi_block_family = bi_family("block", BLOCK);
