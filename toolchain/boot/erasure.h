// CRC-32 (the zlib/Ethernet one) and the systematic GF(256) erasure code behind str_crc32,
// fec_repair and fec_recover. Pure functions over bytes; the lookup tables are built on first use.
#pragma once
#include <cstddef>
#include <cstdint>

// Shard counts are bounded so that k + m stays below the field's 255 non-zero points.
constexpr int FEC_MAX_K = 64;
constexpr int FEC_MAX_M = 64;

uint32_t hct_crc32(const uint8_t* p, size_t n);

// Inverts the k x k matrix m (row-major) in place; answers 0 and leaves it unchanged when singular.
int gf8_invert(uint8_t* m, int k);
uint8_t gf8_mul(uint8_t a, uint8_t b);

// Both answer a new malloc'd buffer (the caller frees it) and its length, or nullptr on any
// failure: bad counts, a length that does not split into k shards, bad indexes, no memory.
uint8_t* hct_fec_repair(const uint8_t* data, size_t n, long long k, long long m, size_t* out_n);
uint8_t* hct_fec_recover(const uint8_t* shards, size_t n, const uint8_t* idx, size_t idx_n,
                         long long k, long long m, size_t* out_n);
