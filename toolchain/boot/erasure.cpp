/*
 * Computes CRC-32 from a table built on first call, and a systematic erasure code over GF(256)
 * with log and exp tables for the polynomial 0x11D. The generator G = V x Vinv begins with the
 * identity, so shards 0..k-1 are the data itself and shard k + r is generator row k + r applied to
 * the data. Recovery stacks the rows of any k distinct shards, inverts that matrix and applies it
 * to the received shards.
 */
#include "erasure.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t crc_table[256];
bool crc_ready = false;

// Doubled to 512 entries so gf_exp[log a + log b] needs no modulo: that sum is at most 254 + 254 =
// 508.
uint8_t gf_exp[512];
uint8_t gf_log[256];
bool gf_ready = false;

void gf_init() {
  if (gf_ready) return;
  unsigned x = 1;
  for (int i = 0; i < 255; i++) {
    gf_exp[i] = (uint8_t)x;
    gf_log[x] = (uint8_t)i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  for (int i = 255; i < 512; i++) gf_exp[i] = gf_exp[i - 255];
  gf_ready = true;
}

uint8_t gf_pow(uint8_t a, int e) {
  // Checked before a == 0, so 0^0 is 1 and row 0 of V is 1, 0, 0, ...; gf_log[0] is never set, so
  // zero operands must be caught before any table lookup.
  if (e == 0) return 1;
  if (a == 0) return 0;
  return gf_exp[(gf_log[a] * e) % 255];
}

// Only for non-zero a; gf8_invert calls it on a pivot it has just found to be non-zero.
uint8_t gf_inv(uint8_t a) { return gf_exp[255 - gf_log[a]]; }

// Vinv: the inverse of the top k x k block of the Vandermonde matrix V[i][j] = i^j.
// Points 0..k-1 are distinct, so the block is never singular.
void vandermonde_inverse(uint8_t* vinv, int k) {
  for (int i = 0; i < k; i++)
    for (int j = 0; j < k; j++) vinv[i * k + j] = gf_pow((uint8_t)i, j);
  gf8_invert(vinv, k);
}

// Row i of the generator G = V x Vinv.
void generator_row(const uint8_t* vinv, int k, int i, uint8_t* row) {
  for (int c = 0; c < k; c++) {
    uint8_t s = 0;
    // For k = 2, Vinv has rows (1,0) and (1,1) because subtraction is xor, and row 2 of V is
    // (1,2), so generator row 2 is (1 xor 2, 2) = (3,2).
    for (int j = 0; j < k; j++) s ^= gf8_mul(gf_pow((uint8_t)i, j), vinv[j * k + c]);
    row[c] = s;
  }
}

// out (L bytes) = field sum over c of coef[c] x shard c; zero coefficients skip their shard.
void combine(const uint8_t* coef, int k, const uint8_t* shards, size_t L, uint8_t* out) {
  memset(out, 0, L);
  for (int c = 0; c < k; c++) {
    uint8_t f = coef[c];
    if (f == 0) continue;
    const uint8_t* s = shards + (size_t)c * L;
    int lf = gf_log[f];
    for (size_t b = 0; b < L; b++)
      if (s[b]) out[b] ^= gf_exp[lf + gf_log[s[b]]];
  }
}

}  // namespace

uint32_t hct_crc32(const uint8_t* p, size_t n) {
  if (!crc_ready) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int b = 0; b < 8; b++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      crc_table[i] = c;
    }
    crc_ready = true;
  }
  uint32_t r = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) r = crc_table[(r ^ p[i]) & 0xFF] ^ (r >> 8);
  return r ^ 0xFFFFFFFFu;
}

uint8_t gf8_mul(uint8_t a, uint8_t b) {
  gf_init();
  if (a == 0 || b == 0) return 0;
  return gf_exp[gf_log[a] + gf_log[b]];
}

int gf8_invert(uint8_t* m, int k) {
  gf_init();
  const int w = 2 * k;
  // The work matrix is [m | I], 2k bytes wide; m itself is written only at the end, which is why a
  // singular matrix or a failed allocation leaves it unchanged.
  uint8_t* a = (uint8_t*)malloc((size_t)k * w);
  if (!a) return 0;
  for (int r = 0; r < k; r++)
    for (int c = 0; c < w; c++) a[r * w + c] = c < k ? m[r * k + c] : (uint8_t)(c - k == r);
  for (int col = 0; col < k; col++) {
    int piv = col;
    while (piv < k && a[piv * w + col] == 0) piv++;
    if (piv == k) {
      free(a);
      return 0;
    }
    if (piv != col)
      for (int c = 0; c < w; c++) {
        uint8_t t = a[piv * w + c];
        a[piv * w + c] = a[col * w + c];
        a[col * w + c] = t;
      }
    uint8_t inv = gf_inv(a[col * w + col]);
    for (int c = 0; c < w; c++) a[col * w + c] = gf8_mul(a[col * w + c], inv);
    for (int r = 0; r < k; r++) {
      uint8_t f = a[r * w + col];
      if (r == col || f == 0) continue;
      for (int c = 0; c < w; c++) a[r * w + c] ^= gf8_mul(f, a[col * w + c]);
    }
  }
  for (int r = 0; r < k; r++) memcpy(m + r * k, a + r * w + k, k);
  free(a);
  return 1;
}

uint8_t* hct_fec_repair(const uint8_t* data, size_t n, long long k, long long m, size_t* out_n) {
  if (k < 1 || k > FEC_MAX_K || m < 1 || m > FEC_MAX_M || n == 0 || n % k) return nullptr;
  gf_init();
  const int K = (int)k, M = (int)m;
  const size_t L = n / K;
  uint8_t vinv[FEC_MAX_K * FEC_MAX_K];
  vandermonde_inverse(vinv, K);
  uint8_t* out = (uint8_t*)malloc((size_t)M * L + 1);
  if (!out) return nullptr;
  uint8_t row[FEC_MAX_K];
  for (int r = 0; r < M; r++) {
    // Repair shard r uses generator row K + r; for k = 2 over "ab" that row (3,2) gives 3 x 0x61
    // xor 2 x 0x62 = 0xA3 xor 0xC4 = 0x67.
    generator_row(vinv, K, K + r, row);
    combine(row, K, data, L, out + (size_t)r * L);
  }
  *out_n = (size_t)M * L;
  return out;
}

uint8_t* hct_fec_recover(const uint8_t* shards, size_t n, const uint8_t* idx, size_t idx_n,
                         long long k, long long m, size_t* out_n) {
  if (k < 1 || k > FEC_MAX_K || m < 1 || m > FEC_MAX_M) return nullptr;
  if (idx_n != (size_t)k || n == 0 || n % k) return nullptr;
  const int K = (int)k, M = (int)m;
  bool seen[256] = {};
  for (int r = 0; r < K; r++) {
    // idx[r] names which of the k + m shards the r-th L-byte piece of shards is; an index past k +
    // m, or one that repeats, is refused.
    if (idx[r] >= K + M || seen[idx[r]]) return nullptr;
    seen[idx[r]] = true;
  }
  gf_init();
  const size_t L = n / K;
  uint8_t vinv[FEC_MAX_K * FEC_MAX_K];
  vandermonde_inverse(vinv, K);
  uint8_t a[FEC_MAX_K * FEC_MAX_K];
  for (int r = 0; r < K; r++) {
    // A data shard's row of G is a unit vector, so it is written directly rather than computed.
    if (idx[r] < K) {
      memset(a + r * K, 0, K);
      a[r * K + idx[r]] = 1;
    } else {
      generator_row(vinv, K, idx[r], a + r * K);
    }
  }
  if (!gf8_invert(a, K)) return nullptr;
  uint8_t* out = (uint8_t*)malloc(n + 1);
  if (!out) return nullptr;
  // The inverse maps the received shards back to the data, and row c of it rebuilds data shard c.
  for (int c = 0; c < K; c++) combine(a + c * K, K, shards, L, out + (size_t)c * L);
  *out_n = n;
  return out;
}
