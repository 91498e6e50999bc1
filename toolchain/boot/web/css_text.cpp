// The small text routines every part of the CSS engine shares.
#include <cstdlib>
#include <cstring>

#include "css_engine.h"

// Trims css_sp bytes from both ends, then copies the rest through css_low when lower is set. The
// result is NUL-terminated, comes from malloc for the caller to free, and is nullptr when
// allocation fails.
char* css_dup(const char* t, size_t n, int lower) {
  while (n && css_sp((unsigned char)*t)) t++, n--;
  while (n && css_sp((unsigned char)t[n - 1])) n--;
  if (n > 268435456) n = 0;  // a text this long is not a CSS name or value worth keeping
  char* r = (char*)malloc(n + 1);
  if (!r) return nullptr;
  for (size_t i = 0; i < n; i++) r[i] = lower ? css_low(t[i]) : t[i];
  r[n] = 0;
  return r;
}

int css_eq(const char* a, const char* b) { return strcmp(a, b) == 0; }

int css_ieq(const char* t, size_t n, const char* word) {
  if (strlen(word) != n) return 0;
  for (size_t i = 0; i < n; i++)
    if (css_low(t[i]) != css_low(word[i])) return 0;
  return 1;
}

// Depth starts at 0, so the scan must reach an opening byte first. Quoted strings and their
// backslash escapes are skipped so their brackets do not count. For "a{b{}}c" from 1 the result is
// 6 with *closed set. An unclosed quote or block returns n with *closed 0.
size_t css_block_end(const char* t, size_t n, size_t p, char open, char close, int* closed) {
  long depth = 0;
  *closed = 0;
  for (size_t i = p; i < n; i++) {
    char c = t[i];
    if (c == '"' || c == '\'') {
      for (i++; i < n && t[i] != c; i++)
        if (t[i] == '\\') i++;
      if (i >= n) return n;
      continue;
    }
    if (c == open) {
      depth++;
    } else if (c == close) {
      if (--depth == 0) {
        *closed = 1;
        return i + 1;
      }
    }
  }
  return n;
}

size_t css_match_end(const char* t, size_t n, size_t p, char open, char close) {
  int closed;
  return css_block_end(t, n, p, open, close, &closed);
}

// Reads a sign, digits and a fraction, with no exponent. For "1.5em" it returns 1.5 and *used 3,
// but *used is 0 when no digit was seen, as in "-." or "px".
double css_num(const char* t, size_t n, size_t* used) {
  size_t i = 0;
  int neg = 0, digits = 0;
  if (i < n && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  double v = 0;
  while (i < n && t[i] >= '0' && t[i] <= '9') v = v * 10 + (t[i++] - '0'), digits++;
  if (i < n && t[i] == '.') {
    i++;
    double w = 0.1;
    while (i < n && t[i] >= '0' && t[i] <= '9') v += (t[i++] - '0') * w, w *= 0.1, digits++;
  }
  *used = digits ? i : 0;
  return neg ? -v : v;
}
