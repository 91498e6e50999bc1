// The two routines every byte the floor writes passes through, the number text and print_val.
// Standard output is buffered here and written in binary; a fleet worker captures both streams
// instead (the capture hooks).
#pragma once
#include <cstddef>
#include <cstdint>
#include "hc_val.h"

void out_bytes(const char* bytes, size_t n);
void eout(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out_flush();  // writes what standard output holds
// Writes all n bytes to fd, going on after interruptions; false when a write fails.
bool hc_write_all(int fd, const void* bytes, size_t n);

// Fleet worker captures: while set, out_bytes and eout hand their bytes here instead.
extern void (*g_out_capture)(const char* bytes, size_t n);
extern void (*g_err_capture)(const char* bytes, size_t n);

// Shortest round-trip decimal of x, laid out in full (never an exponent), NUL after it.
// Answers the length: at most 327, so out needs 328 bytes.
constexpr size_t NUM_TEXT_MAX = 328;
size_t num_text(double x, char* out);
size_t num_put_u(char* out, uint64_t v);  // decimal, no NUL

void print_val(const Val* v);
