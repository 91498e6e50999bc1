// The Linux layer: the few services of the host that the programs of the kit ask for, each in
// the shape its callers need. Nothing above this folder calls a POSIX interface for these.
#pragma once
#include <cstddef>

// Reads a whole file byte for byte. Answers a malloc'd buffer with a NUL after its *len bytes
// (the caller frees it), or nullptr when the file cannot be opened or read whole.
char* plat_read_file(const char* path, size_t* len);

// Runs fn(arg) on a new thread whose stack holds stack_bytes, waits for it and answers what fn
// answered. When no such thread can be made, fn runs on the calling thread.
int plat_run_big_stack(int (*fn)(void*), void* arg, size_t stack_bytes);

// The exit-status rule: a status outside 0..255 exits with its low byte, and a non-zero status
// whose low byte is 0 exits with 1, so a failure never reads as success.
int plat_exit_status(long long status);
