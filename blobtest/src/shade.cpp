// shade: runs the shader example's native cells over whole frames of a zooming fixed-point
// Mandelbrot picture, checks mandel_color at nine probes a frame against its own reference,
// and writes each frame as a 24-bit BMP.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "module.h"

// The decimal conversion of the C runtime, into a signed 32-bit number.
static int32_t arg_num(const char* s) { return (int32_t)strtol(s, nullptr, 10); }

// The mandel_color cell's arithmetic: unsigned 64-bit, wrapping; 65536 is one.
static uint64_t ref_color(uint64_t px, uint64_t py, uint64_t w, uint64_t h, uint64_t frame) {
  uint64_t span = 805306368ull / (4096 + frame * 2048);
  uint64_t cr = span * px / w - (span / 2 + 49152);
  uint64_t ci = span * py / h - span / 2;
  uint64_t zr = 0, zi = 0, k = 0;
  bool escaped = false;
  while (k < 48) {
    uint64_t p = zr * 2 * zi;
    uint64_t t = ((p + (1ull << 63)) >> 16) - (1ull << 47) + ci;
    uint64_t r2 = zr * zr / 65536, i2 = zi * zi / 65536;
    if (r2 + i2 > 262144) { escaped = true; break; }
    zi = t;
    zr = r2 - i2 + cr;
    k++;
  }
  if (!escaped) return 4;
  return ((k * 5) % 256) * 65536 + ((k * 6) % 256) * 256 + (k * 3) % 256;
}

static void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Writes the frame bottom-up with rows padded to 4 bytes, through a part file moved over the
// name only when it is whole; false (errno set) when the file cannot be written.
static bool write_bmp(const char* name, const uint8_t* buf, uint32_t w, uint32_t h) {
  uint32_t row = w * 3, stride = (row + 3) / 4 * 4;
  uint8_t hd[54] = {'B', 'M'};
  put32(hd + 2, 54 + stride * h);
  put32(hd + 10, 54);
  put32(hd + 14, 40);
  put32(hd + 18, w);
  put32(hd + 22, h);
  hd[26] = 1;
  hd[28] = 24;
  put32(hd + 34, stride * h);
  put32(hd + 38, 2835);
  put32(hd + 42, 2835);
  char part[64];
  snprintf(part, sizeof part, "%s.vxpart", name);
  FILE* f = fopen(part, "wb");
  if (!f) return false;
  static const uint8_t pad[3] = {0, 0, 0};
  bool ok = fwrite(hd, 1, 54, f) == 54;
  for (uint32_t y = h; ok && y-- > 0;)
    ok = fwrite(buf + (uint64_t)y * row, 1, row, f) == row && fwrite(pad, 1, stride - row, f) == stride - row;
  ok = fclose(f) == 0 && ok && rename(part, name) == 0;
  if (!ok) {
    int e = errno;
    remove(part);
    errno = e;
  }
  return ok;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "module";
  int32_t W = argc > 2 ? arg_num(argv[2]) : 160;
  int32_t H = argc > 3 ? arg_num(argv[3]) : 120;
  int32_t FRAMES = argc > 4 ? arg_num(argv[4]) : 3;
  // The reference divides by both sizes, and a BMP header holds the file size in 32 bits.
  if (W < 1 || H < 1) {
    fprintf(stderr, "shade: the width and the height must be at least 1\n");
    return 2;
  }
  uint64_t stride = ((uint64_t)W * 3 + 3) / 4 * 4;
  if (54 + stride * (uint64_t)H > 0xFFFFFFFFull) {
    fprintf(stderr, "shade: a %dx%d frame does not fit a BMP file\n", W, H);
    return 2;
  }
  parse_module(readtext(path));
  if (const char* why = g_mod.size ? module_fault() : nullptr) {
    fprintf(stderr, "bad module: %s\n", why);
    return 2;
  }
  start_alarm(60);
  map_module();
  uint64_t bytes = (uint64_t)W * (uint64_t)H * 3;
  static uint8_t* buf;  // kept for the life of the process
  buf = (uint8_t*)calloc(bytes + 4096, 1);
  if (!buf) { fprintf(stderr, "shade: cannot allocate a %dx%d frame\n", W, H); return 2; }
  void* frame_fn = entry("shade_frame");
  void* color_fn = entry("mandel_color");
  static const uint64_t px9[9] = {0, 1, ~0ull, 3, ~0ull - 2, 1ull << 40, 7, ~0ull - 6, 2};
  uint64_t w = (uint64_t)(int64_t)W, h = (uint64_t)(int64_t)H;
  int mismatches = 0;
  for (int32_t f = 0; f < FRAMES; f++) {
    uint64_t fr = (uint64_t)(int64_t)f;
    call_cell("shade_frame", frame_fn, (uint64_t)(uintptr_t)buf, w, h, fr);
    for (int q = 0; q < 9; q++) {
      uint64_t x = px9[q] < w ? px9[q] : w - 1;
      uint64_t y = (uint64_t)(int64_t)(int32_t)((int64_t)q * H / 9);
      uint64_t got = call_cell("mandel_color", color_fn, x, y, w, h, fr);
      uint64_t want = ref_color(x, y, w, h, fr);
      if (got != want) {
        printf("probe mismatch frame %d pixel (%lu,%lu): blob %lu ref %lu\n", f,
               (unsigned long)(uint32_t)x, (unsigned long)(uint32_t)y, (unsigned long)(uint32_t)got,
               (unsigned long)(uint32_t)want);
        mismatches++;
      }
    }
    char name[32];
    snprintf(name, sizeof name, "mandel-%d.bmp", f);
    if (!write_bmp(name, buf, (uint32_t)W, (uint32_t)H)) {
      fflush(stdout);
      fprintf(stderr, "%s: %s\n", name, strerror(errno ? errno : EIO));
      return 2;
    }
  }
  bool seen[256] = {};
  unsigned long distinct = 0;
  for (uint64_t i = 0; i < bytes; i++)
    if (!seen[buf[i]]) { seen[buf[i]] = true; distinct++; }
  printf("shade: %d frames %dx%d, %lu distinct byte values, probe mismatches %d\n", FRAMES, W, H,
         distinct, mismatches);
  return mismatches ? 1 : 0;
}
