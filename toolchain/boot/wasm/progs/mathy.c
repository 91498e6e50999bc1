// The C library's number work: libm functions, formatting and parsing, 64-bit integer arithmetic,
// all printed to the last digit so that any difference in a float instruction shows.
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
  const double xs[] = {0.5, 1.0, 2.718281828459045, -3.25, 1e-300, 123456.789, 0.1};
  for (unsigned i = 0; i < sizeof xs / sizeof *xs; i++) {
    double x = xs[i];
    // fabs keeps log and pow away from negative arguments such as -3.25, and 1e-300 tests the
    // smallest magnitudes.
    printf("%.17g %.17g %.17g %.17g %.17g %.17g\n", sin(x), exp(x / 4), log(fabs(x)), pow(fabs(x), 1.5),
           atan2(x, 3.0), fmod(x * 7, 1.25));
    float f = (float)x;
    printf("  %.9g %.9g %.9g %.9g\n", sqrtf(fabsf(f)), floorf(f * 3), ceilf(f / 3), roundf(f * 2.5f));
  }
  // C division truncates toward zero, so a / b is -1285714285714285714 and a % b is -2.
  int64_t a = INT64_C(-9000000000000000000), b = 7;
  // This value is above the largest int64_t, so it needs the unsigned type and the PRIu64 formats.
  uint64_t u = UINT64_C(18000000000000000000);
  printf("%" PRId64 " %" PRId64 " %" PRIu64 " %" PRIu64 "\n", a / b, a % b, u / 13, u % 13);
  // strtol skips leading spaces and stops at the first bad digit ("  42abc" gives 42); "777" in
  // base 8 is 511.
  printf("%d %ld %lld %lu\n", (int)strtol("-0x7fff", NULL, 16), strtol("  42abc", NULL, 10),
         strtoll("-123456789012345", NULL, 10), strtoul("777", NULL, 8));
  printf("%.3e %.10f %g %g %a\n", strtod("6.02214076e23", NULL), strtod("3.14159265358979", NULL),
         strtod("inf", NULL), -strtod("nan", NULL) * 0, 1.0 / 3);
  char buf[64];
  // The formatted text is 34 bytes, well inside buf, and the strlen printed shows that.
  snprintf(buf, sizeof buf, "[%8.3f|%-6d|%06x|%+.2e]", M_PI, -12, 0xbeef, 6.5e-7);
  printf("%s %zu\n", buf, strlen(buf));
  unsigned seed = 12345, h = 0;
  // Each round steps seed, mixes it into h and rotates h left by 5, all modulo 2^32, so the
  // printed hash checks 32-bit wraparound across 1000 rounds.
  for (int i = 0; i < 1000; i++) {
    seed = seed * 1664525u + 1013904223u;
    h ^= (seed >> 7) * 2654435761u;
    h = (h << 5) | (h >> 27);
  }
  printf("hash %08x\n", h);
  return 0;
}
