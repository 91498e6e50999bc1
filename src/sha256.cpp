/*
 * Hashes a byte buffer with the platform's SHA-256 and writes the 32-byte digest as hex. A file is
 * read whole into memory and hashed the same way, and two files count as equal when both can be
 * read and their hex digests match.
 */
#include "sha256.h"

#include <cstdlib>
#include <cstring>

#include "files.h"

void sha_hex(const void* data, size_t n, char* hex) {
  PlatSha256 s;
  plat_sha256_init(&s);
  plat_sha256_update(&s, data, n);
  uint8_t d[32];
  plat_sha256_final(&s, d);
  plat_sha256_hex(d, hex);
}

int sha_file(const char* path, char* hex) {
  size_t n = 0;
  char* data = slurp(path, &n);
  // An unreadable file returns 0 before hashing, so hex is left untouched.
  if (!data) return 0;
  sha_hex(data, n, hex);
  free(data);
  return 1;
}

int files_equal(const char* a, const char* b) {
  char x[65], y[65];
  return sha_file(a, x) && sha_file(b, y) && strcmp(x, y) == 0;
}
