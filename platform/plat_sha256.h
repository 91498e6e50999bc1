// SHA-256 as FIPS 180-4 defines it: the host's hash service, one implementation for the driver
// (seals, the kit check, change detection) and the grid engine (package trailers, receipt links).
// Everything is inline in this header, so a program built without the platform library takes it
// by including the file alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct PlatSha256 {
  uint32_t h[8];       // chaining words
  uint8_t block[64];   // the block being filled
  uint64_t count;      // bytes taken so far
};

inline constexpr uint32_t kPlatSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t plat_rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Compresses one 64-byte block into the eight chaining words.
inline void plat_sha256_block(uint32_t st[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
           uint32_t(p[4 * i + 3]);
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = plat_rotr32(w[i - 15], 7) ^ plat_rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = plat_rotr32(w[i - 2], 17) ^ plat_rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = h + (plat_rotr32(e, 6) ^ plat_rotr32(e, 11) ^ plat_rotr32(e, 25)) +
                  ((e & f) ^ (~e & g)) + kPlatSha256K[i] + w[i];
    uint32_t t2 = (plat_rotr32(a, 2) ^ plat_rotr32(a, 13) ^ plat_rotr32(a, 22)) +
                  ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
  st[4] += e;
  st[5] += f;
  st[6] += g;
  st[7] += h;
}

inline void plat_sha256_init(PlatSha256* s) {
  static constexpr uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(s->h, H0, sizeof H0);
  s->count = 0;
}

inline void plat_sha256_update(PlatSha256* s, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    size_t at = s->count % 64;
    if (at == 0 && n >= 64) {  // whole blocks straight from the caller's bytes, no copy
      plat_sha256_block(s->h, p);
      s->count += 64;
      p += 64;
      n -= 64;
      continue;
    }
    size_t k = 64 - at < n ? 64 - at : n;
    memcpy(s->block + at, p, k);
    s->count += k;
    p += k;
    n -= k;
    if (s->count % 64 == 0) plat_sha256_block(s->h, s->block);
  }
}

inline void plat_sha256_final(PlatSha256* s, uint8_t digest[32]) {
  uint64_t bits = s->count * 8;
  size_t at = s->count % 64;
  s->block[at++] = 0x80;
  if (at > 56) {  // no room for the length: it goes into a block of its own
    memset(s->block + at, 0, 64 - at);
    plat_sha256_block(s->h, s->block);
    at = 0;
  }
  memset(s->block + at, 0, 56 - at);
  for (int i = 0; i < 8; i++) s->block[56 + i] = uint8_t(bits >> (56 - 8 * i));
  plat_sha256_block(s->h, s->block);
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 4; j++) digest[4 * i + j] = uint8_t(s->h[i] >> (24 - 8 * j));
}

// The digest as 64 lower-case hexadecimal digits and a NUL (hex holds 65 bytes).
inline void plat_sha256_hex(const uint8_t digest[32], char* hex) {
  static constexpr char HEX[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) {
    hex[2 * i] = HEX[digest[i] >> 4];
    hex[2 * i + 1] = HEX[digest[i] & 15];
  }
  hex[64] = 0;
}
