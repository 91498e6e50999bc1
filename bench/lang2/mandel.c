// mandel_color in C (the shade harness's reference), summed over a 160 x 120 frame.
#include <stdint.h>

// Fixed point with 65536 as one; all arithmetic is unsigned and wraps, so a negative coordinate is
// held as its two's-complement value.
static uint64_t mandel_color(uint64_t px, uint64_t py, uint64_t w, uint64_t h, uint64_t frame) {
  uint64_t span = 805306368ull / (4096 + frame * 2048);
  uint64_t cr = span * px / w - (span / 2 + 49152), ci = span * py / h - span / 2;
  uint64_t zr = 0, zi = 0;
  for (uint64_t k = 0; k < 48; k++) {
    uint64_t p = zr * 2 * zi;
    // Adding 2^63 before the logical shift and removing 2^47 after it turns it into an arithmetic
    // shift, so p = -65536 gives -1 rather than a huge positive number.
    uint64_t t = ((p + (1ull << 63)) >> 16) - (1ull << 47) + ci;
    uint64_t r2 = zr * zr / 65536, i2 = zi * zi / 65536;
    if (r2 + i2 > 262144) return ((k * 5) % 256) * 65536 + ((k * 6) % 256) * 256 + (k * 3) % 256;
    zi = t;
    zr = r2 - i2 + cr;
  }
  return 4;
}

uint64_t frame_sum(uint64_t reps) {
  uint64_t sum = 0;
  for (uint64_t r = 0; r < reps; r++)
    for (uint64_t y = 0; y < 120; y++)
      for (uint64_t x = 0; x < 160; x++) sum += mandel_color(x, y, 160, 120, 1);
  return sum;
}
