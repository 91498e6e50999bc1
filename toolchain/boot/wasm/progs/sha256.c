// SHA-256 over a generated buffer, repeated: a compute benchmark that prints its digest. The size
// in KiB is the first argument's stand-in: standard input's number, 64 when none.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sha256_block.h"

static void sha256(const uint8_t* m, size_t n, uint8_t out[32]) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t i = 0;
  for (; i + 64 <= n; i += 64) block(h, m + i);
  uint8_t t[128] = {0};
  size_t r = n - i;
  memcpy(t, m + i, r);
  t[r] = 0x80;
  size_t tl = r < 56 ? 64 : 128;
  uint64_t bits = (uint64_t)n * 8;
  for (int k = 0; k < 8; k++) t[tl - 1 - k] = (uint8_t)(bits >> (8 * k));
  block(h, t);
  if (tl == 128) block(h, t + 64);
  for (int k = 0; k < 32; k++) out[k] = (uint8_t)(h[k / 4] >> (24 - 8 * (k % 4)));
}

int main(void) {
  unsigned kib = 64;
  if (scanf("%u", &kib) != 1) kib = 64;
  size_t n = (size_t)kib * 1024;
  uint8_t* buf = malloc(n ? n : 1);
  uint32_t s = 1;
  for (size_t i = 0; i < n; i++) s = s * 1103515245u + 12345u, buf[i] = (uint8_t)(s >> 16);
  uint8_t d[32];
  sha256(buf, n, d);
  sha256((const uint8_t*)"abc", 3, d + 0);  // known answer first, then the buffer
  for (int k = 0; k < 32; k++) printf("%02x", d[k]);
  printf("\n");
  sha256(buf, n, d);
  for (int k = 0; k < 32; k++) printf("%02x", d[k]);
  printf("  %u KiB\n", kib);
  return 0;
}
