// Number text exactly as the floor writes it: the shortest decimal that reads back as the same
// double, laid out in full without an exponent. The self-hosted compiler writes numbers through the
// floor's own `concat`, so stage 0 must spell them the same way to give the same bytes.
#include "stage0.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

std::string s0_num_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(x)) out += '-';
  if (x == 0) return out + "0";
  char buf[64];
  // Scientific form gives the shortest round-trip digits and their exponent in one step.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  *r.ptr = 0;
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; p++)
    if (*p != '.') digits += *p;
  int e10 = std::atoi(p + 1);  // value = 0.d1d2... * 10^(e10+1)
  int k = e10 + 1;
  int n = (int)digits.size();
  if (k <= 0) {
    out += "0.";
    out.append((size_t)-k, '0');
    out += digits;
  } else if (k >= n) {
    out += digits;
    out.append((size_t)(k - n), '0');
  } else {
    out += digits.substr(0, (size_t)k);
    out += '.';
    out += digits.substr((size_t)k);
  }
  return out;
}

// The floor's `str_num`: strtod over at most the first 63 bytes.
double s0_str_num(const std::string& s) {
  char buf[64];
  size_t n = s.size() < 63 ? s.size() : 63;
  std::memcpy(buf, s.data(), n);
  buf[n] = 0;
  return std::strtod(buf, nullptr);
}
