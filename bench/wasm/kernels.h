// Compute kernels for the interpreter benchmark, built freestanding (no system interface) so
// wabt's wasm-interp, which Debian builds without WASI, can run the same module. Each bench file
// defines run(); _start traps when the answer differs from the one the native build printed.
#pragma once
#include <stddef.h>
#include <stdint.h>

uint64_t run(void);

#ifdef __wasm__
void* memset(void* d, int c, size_t n) {
  unsigned char* p = d;
  while (n--) *p++ = (unsigned char)c;
  return d;
}
void* memcpy(void* d, const void* s, size_t n) {
  unsigned char* p = d;
  const unsigned char* q = s;
  while (n--) *p++ = *q++;
  return d;
}
__attribute__((export_name("_start"))) void start(void) {
  if (run() != EXPECT) __builtin_trap();
}
#else
#include <stdio.h>
int main(void) {
  printf("%llu\n", (unsigned long long)run());
  return 0;
}
#endif
