// Printing and arithmetic: integers of every width, doubles, a recursive call, an exit code.
#include <stdint.h>
#include <stdio.h>

static uint64_t fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
  printf("hello from wasm\n");
  int32_t a = -7;
  uint32_t b = 3000000000u;
  int64_t c = -1234567890123LL;
  printf("%d %u %lld %d %d\n", a / 2, b / 7, (long long)(c * 3), a % 3, (int)(b >> 3));
  double x = 1.0;
  for (int i = 1; i <= 20; i++) x = x * 1.5 + 1.0 / i;
  printf("%.6f %g %e\n", x, x / 3e7, 1.0 / 3);
  float f = 0.1f;
  printf("%.9g %.17g\n", f * 3, 0.1 * 3);
  printf("fib(25)=%llu\n", (unsigned long long)fib(25));
  return 3;
}
