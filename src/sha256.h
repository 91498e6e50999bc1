// SHA-256 over buffers and files: seals, the kit check and change detection. The hash itself is
// the platform layer's.
#pragma once
#include <cstddef>

#include "plat_sha256.h"

// The digest as 64 lower-case hexadecimal digits and a NUL (hex holds 65 bytes).
void sha_hex(const void* data, size_t n, char* hex);
int sha_file(const char* path, char* hex);   // 0 when the file cannot be read
int files_equal(const char* a, const char* b);  // 1 when both read and their digests agree
