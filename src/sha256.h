// SHA-256 as FIPS 180-4 defines it, computed here: seals, the kit check and change detection.
#pragma once
#include <cstddef>
#include <cstdint>

struct Sha {
  uint32_t h[8];       // chaining words
  uint8_t block[64];   // the block being filled
  uint64_t count;      // bytes taken so far
};

void sha_init(Sha* s);
void sha_block(Sha* s);  // compresses s->block into s->h
void sha_update(Sha* s, const void* data, size_t n);
void sha_final(Sha* s, uint8_t digest[32]);
// The digest as 64 lower-case hexadecimal digits and a NUL (hex holds 65 bytes).
void sha_hex(const void* data, size_t n, char* hex);
int sha_file(const char* path, char* hex);   // 0 when the file cannot be read
int files_equal(const char* a, const char* b);  // 1 when both read and their digests agree
