// Recursive Fibonacci: calls and returns.
#include "kernels.h"

static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
uint64_t run(void) { return fib(30); }
