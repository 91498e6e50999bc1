// Whole numbers from doubles where a plain conversion would be undefined: NaN gives 0 (or the
// nearer bound when 0 lies outside), values at or past a bound give that bound (infinities and
// huge values included), anything between is truncated toward zero.
#pragma once
#include <cstdint>

inline int64_t hc_sat_i(double d, int64_t lo, int64_t hi) {
  if (d != d) return lo > 0 ? lo : hi < 0 ? hi : 0;
  if (d <= (double)lo) return lo;
  if (d >= (double)hi) return hi;
  return (int64_t)d;
}
// The same, kept as the low 32 bits (values held as unsigned 32-bit numbers wrap at 2^32).
inline uint32_t hc_sat_u32_wrap(double d) { return (uint32_t)(uint64_t)hc_sat_i(d, INT64_MIN, INT64_MAX); }
