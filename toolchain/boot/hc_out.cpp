// Output: standard output through one buffer of our own, written in binary with write(2);
// diagnostics straight to standard error. A fleet worker captures both instead.
#include "hc_out.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "hc_val.h"

void (*g_out_capture)(const char* bytes, size_t n) = nullptr;
void (*g_err_capture)(const char* bytes, size_t n) = nullptr;

namespace {
constexpr size_t OUT_BUF = 1 << 16;
char g_obuf[OUT_BUF];
size_t g_on = 0;
}  // namespace

// Standard output and error ignore its answer: after a failed write (a closed pipe) nothing more
// can be said there.
bool hc_write_all(int fd, const void* bytes, size_t n) {
  const char* p = (const char*)bytes;
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

void out_flush() {
  size_t n = g_on;
  g_on = 0;
  hc_write_all(1, g_obuf, n);
}

void out_bytes(const char* bytes, size_t n) {
  if (g_out_capture) { g_out_capture(bytes, n); return; }
  if (n > OUT_BUF - g_on) {
    out_flush();
    if (n >= OUT_BUF) { hc_write_all(1, bytes, n); return; }
  }
  memcpy(g_obuf + g_on, bytes, n);
  g_on += n;
}

void eout(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n <= 0) return;
  size_t len = (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1;
  if (g_err_capture) { g_err_capture(buf, len); return; }  // a worker's capture cuts at 4095
  if ((size_t)n >= sizeof buf) {  // a long name in a message: say all of it
    char* big = (char*)hc_alloc((size_t)n + 1);
    va_start(ap, fmt);
    vsnprintf(big, (size_t)n + 1, fmt, ap);
    va_end(ap);
    hc_write_all(2, big, (size_t)n);
    free(big);
    return;
  }
  hc_write_all(2, buf, len);
}

void print_val(const Val* v) {
  char t[NUM_TEXT_MAX];
  switch (v->tag) {
    case V_FLOAT: out_bytes(t, num_text(v->f, t)); break;
    case V_STR: out_bytes(v->s, v->slen); break;
    case V_LIST: {
      out_bytes("[list len=", 10);
      out_bytes(t, num_put_u(t, v->list->n));
      out_bytes("]", 1);
      break;
    }
    case V_ORGAN:
      out_bytes("<organ ", 7);
      out_bytes(v->organ->name, strlen(v->organ->name));
      out_bytes(">", 1);
      break;
    default: out_bytes("nil", 3);
  }
}
