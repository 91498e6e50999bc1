// Number helpers of the interpreter: bit patterns to floats and back, the rounding and min/max
// rules, and float-to-integer conversions. Values are untyped 64-bit slots.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

namespace wa {

inline float f32(uint64_t v) { return std::bit_cast<float>((uint32_t)v); }
inline double f64(uint64_t v) { return std::bit_cast<double>(v); }
inline uint64_t bits(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// NaN tests on bit patterns, so that a signalling NaN is seen without passing through a float
// register conversion (which would quiet it).
inline bool nan32(uint64_t v) { return ((uint32_t)v & 0x7FFFFFFFu) > 0x7F800000u; }
inline bool nan64(uint64_t v) { return (v & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull; }

// Rounding to an integer in double precision. The interpreter answers a NaN operand on its bits
// before it gets here (a NaN is returned as it is); values of magnitude 2^52 and up are already
// whole.
inline double rtrunc(double x) {
  if (std::isnan(x)) return x;
  if (std::fabs(x) >= 4503599627370496.0) return x;
  double t = (double)(int64_t)x;
  return t == 0 ? std::copysign(0.0, x) : t;
}
inline double rfloor(double x) {
  double t = rtrunc(x);
  return t > x ? t - 1 : t;
}
inline double rceil(double x) {
  double t = rtrunc(x);
  if (t < x) t += 1;
  return t == 0 ? std::copysign(0.0, x) : t;
}
inline double rnearest(double x) {
  if (std::isnan(x)) return x;
  if (std::fabs(x) >= 4503599627370496.0) return x;
  double f = rfloor(x), d = x - f, r;
  if (d < 0.5) r = f;
  else if (d > 0.5) r = f + 1;
  else r = std::fmod(f, 2.0) == 0 ? f : f + 1;
  return r == 0 ? std::copysign(0.0, x) : r;
}

template <class T>
inline T fmin_(T a, T b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == 0 && b == 0) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <class T>
inline T fmax_(T a, T b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  if (a == 0 && b == 0) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Float-to-integer conversion kinds: signed or unsigned, 32 or 64 bits.
enum Conv { I32S, I32U, I64S, I64U };

inline void conv_range(Conv k, double* lo, double* hi, bool* hi_incl) {
  static const double los[] = {-2147483648.0, 0, -9223372036854775808.0, 0};
  static const double his[] = {2147483647.0, 4294967295.0, 9223372036854775808.0,
                               18446744073709551616.0};
  *lo = los[k];
  *hi = his[k];
  *hi_incl = k == I32S || k == I32U;
}

inline uint64_t conv_cut(Conv k, double t) {
  switch (k) {
    case I32S: return (uint32_t)(int32_t)t;
    case I32U: return (uint32_t)t;
    case I64S: return (uint64_t)(int64_t)t;
    default: return (uint64_t)t;
  }
}

// Trapping form: 0 ok, 1 NaN ("invalid conversion to integer"), 2 out of range ("integer overflow").
inline int conv_trap(Conv k, double x, uint64_t* out) {
  if (std::isnan(x)) return 1;
  double t = std::trunc(x), lo = 0, hi = 0;
  bool incl = false;
  conv_range(k, &lo, &hi, &incl);
  if (t < lo || (incl ? t > hi : t >= hi)) return 2;
  *out = conv_cut(k, t);
  return 0;
}

inline uint64_t conv_sat(Conv k, double x) {
  if (std::isnan(x)) return 0;
  double t = std::trunc(x), lo = 0, hi = 0;
  bool incl = false;
  conv_range(k, &lo, &hi, &incl);
  if (t < lo) return conv_cut(k, lo);
  if (incl ? t > hi : t >= hi) {
    switch (k) {
      case I32S: return 0x7FFFFFFFu;
      case I32U: return 0xFFFFFFFFu;
      case I64S: return 0x7FFFFFFFFFFFFFFFull;
      default: return ~0ull;
    }
  }
  return conv_cut(k, t);
}

}  // namespace wa
