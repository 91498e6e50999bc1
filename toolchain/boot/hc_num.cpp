// Number text: the shortest decimal that reads back as the same double (Burger and Dybvig's
// free-format algorithm on exact integers), laid out in full, never with an exponent. Integer
// arithmetic only, so every build prints the same bytes.
#include <cstring>

#include "hc_out.h"

namespace {

constexpr int BN_LIMBS = 40;  // 1280 bits; the algorithm never needs more than about 2^1130

// An unsigned big integer with 32-bit limbs, least significant first; n counts the limbs in use,
// and zero is n == 0.
struct Bn {
  uint32_t d[BN_LIMBS];
  int n;
};

// v == 0 leaves n == 0, which bn_shl treats as zero and returns early.
void bn_set(Bn& a, uint64_t v) {
  a.n = 0;
  while (v) { a.d[a.n++] = (uint32_t)v; v >>= 32; }
}
// The carry always fits, since (2^32-1)*(2^32-1) + (2^32-1) is below 2^64.
void bn_mul(Bn& a, uint32_t m) {
  uint64_t carry = 0;
  for (int i = 0; i < a.n; i++) {
    uint64_t t = (uint64_t)a.d[i] * m + carry;
    a.d[i] = (uint32_t)t;
    carry = t >> 32;
  }
  if (carry) a.d[a.n++] = (uint32_t)carry;
}
// Shifts inside the limbs by b bits first, then moves whole limbs up by w; for example, bits = 33
// gives b = 1, w = 1. The b != 0 test avoids x >> 32, which C++ leaves undefined for a 32-bit
// value.
void bn_shl(Bn& a, int bits) {
  if (a.n == 0) return;
  int w = bits / 32, b = bits % 32;
  if (b) {
    uint32_t carry = 0;
    for (int i = 0; i < a.n; i++) {
      uint32_t x = a.d[i];
      a.d[i] = (x << b) | carry;
      carry = x >> (32 - b);
    }
    if (carry) a.d[a.n++] = carry;
  }
  if (w) {
    // Copies from the top down so that no limb is overwritten before it has moved.
    for (int i = a.n - 1; i >= 0; i--) a.d[i + w] = a.d[i];
    for (int i = 0; i < w; i++) a.d[i] = 0;
    a.n += w;
  }
}
// Multiplies by 10^k in steps of 10^9, the largest power of ten below 2^32; for example, k = 20 is
// two steps of 10^9 and then one of 100.
void bn_mul10k(Bn& a, int k) {
  for (; k >= 9; k -= 9) bn_mul(a, 1000000000u);
  static const uint32_t p10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  if (k > 0) bn_mul(a, p10[k]);
}
// Comparing limb counts first is valid only while no top limb is zero, which is why bn_sub trims.
int bn_cmp(const Bn& a, const Bn& b) {
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  for (int i = a.n - 1; i >= 0; i--)
    if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
  return 0;
}
// r = a + b (r may be a or b).
void bn_add(Bn& r, const Bn& a, const Bn& b) {
  int n = a.n > b.n ? a.n : b.n;
  uint64_t carry = 0;
  for (int i = 0; i < n; i++) {
    uint64_t t = carry + (i < a.n ? a.d[i] : 0) + (i < b.n ? b.d[i] : 0);
    r.d[i] = (uint32_t)t;
    carry = t >> 32;
  }
  r.n = n;
  if (carry) r.d[r.n++] = (uint32_t)carry;
}
// a -= b, with b <= a.
void bn_sub(Bn& a, const Bn& b) {
  int64_t borrow = 0;
  for (int i = 0; i < a.n; i++) {
    int64_t t = (int64_t)a.d[i] - (i < b.n ? b.d[i] : 0) - borrow;
    borrow = t < 0;
    // Adding 2^32 back when borrow is set wraps a negative difference into the limb.
    a.d[i] = (uint32_t)(t + (borrow << 32));
  }
  while (a.n > 0 && a.d[a.n - 1] == 0) a.n--;
}

int bit_length(uint64_t v) { return v ? 64 - __builtin_clzll(v) : 0; }

}  // namespace

// Digits come out least significant first into t and are then reversed. do-while makes 0 print
// "0", and 20 places hold 2^64-1. No terminator is written.
size_t num_put_u(char* out, uint64_t v) {
  char t[20];
  int n = 0;
  do { t[n++] = (char)('0' + v % 10); v /= 10; } while (v);
  for (int i = 0; i < n; i++) out[i] = t[n - 1 - i];
  return (size_t)n;
}

size_t num_text(double x, char* out) {
  uint64_t bits;
  memcpy(&bits, &x, 8);
  bool neg = bits >> 63;
  int be = (int)((bits >> 52) & 0x7FF);
  uint64_t fr = bits & ((uint64_t(1) << 52) - 1);
  size_t o = 0;
  // NaN of either sign prints "NaN", so its sign bit is ignored; copying n+1 bytes takes the
  // terminator too.
  if (be == 0x7FF) {
    const char* t = fr ? "NaN" : neg ? "-inf" : "inf";
    size_t n = strlen(t);
    memcpy(out, t, n + 1);
    return n;
  }
  if (neg) out[o++] = '-';
  // The sign is already written, so -0 prints "-0".
  if (be == 0 && fr == 0) { out[o++] = '0'; out[o] = 0; return o; }
  // Whole numbers below 2^53 have no shorter text than their digits.
  double ax = neg ? -x : x;
  // The bound keeps the cast in range, and the equality tests that x is whole; for example, 650
  // prints "650".
  if (ax < 9007199254740992.0 && ax == (double)(uint64_t)ax) {
    o += num_put_u(out + o, (uint64_t)ax);
    out[o] = 0;
    return o;
  }

  // x = f*2^e. Subnormals have no hidden bit and share e = -1074 with be == 1.
  uint64_t f = be ? fr | (uint64_t(1) << 52) : fr;
  int e = be ? be - 1075 : -1074;
  bool even = (f & 1) == 0;
  const uint64_t hidden = uint64_t(1) << 52;
  Bn r, s, mp, mm;
  // r/s is x and mp/s, mm/s are half the gaps to the neighbours above and below, all doubled. They
  // are quadrupled where f is the hidden bit, because the gap below is then half the gap above,
  // except when be == 1, whose lower neighbour is subnormal with the same spacing.
  if (e >= 0) {
    if (f != hidden || be == 1) {
      bn_set(r, f); bn_shl(r, e + 1);
      bn_set(s, 2);
      bn_set(mp, 1); bn_shl(mp, e);
      mm = mp;
    } else {
      bn_set(r, f); bn_shl(r, e + 2);
      bn_set(s, 4);
      bn_set(mp, 1); bn_shl(mp, e + 1);
      bn_set(mm, 1); bn_shl(mm, e);
    }
  } else {
    if (be <= 1 || f != hidden) {
      bn_set(r, f); bn_shl(r, 1);
      bn_set(s, 1); bn_shl(s, 1 - e);
      bn_set(mp, 1);
      bn_set(mm, 1);
    } else {
      bn_set(r, f); bn_shl(r, 2);
      bn_set(s, 1); bn_shl(s, 2 - e);
      bn_set(mp, 2);
      bn_set(mm, 1);
    }
  }
  int e2 = e + bit_length(f) - 1;
  // 78913/2^18 approximates log10 2. For 0.1: e2 = -4, so k = -((315652+262143)>>18) = -2, and the
  // loop below raises it twice to 0.
  int k = e2 >= 0 ? (int)(((int64_t)e2 * 78913) >> 18) : -(int)(((int64_t)(-e2) * 78913 + 262143) >> 18);
  if (k >= 0) bn_mul10k(s, k);
  else { bn_mul10k(r, -k); bn_mul10k(mp, -k); bn_mul10k(mm, -k); }

  Bn hi;
  for (;;) {
    bn_add(hi, r, mp);
    int c = bn_cmp(hi, s);
    // With even f, a boundary itself reads back as x under round-half-even, so equality counts as
    // inside. The loop ends with 0.1 <= (r+mp)/s < 1, so x = 0.digits*10^k.
    if (even ? c >= 0 : c > 0) { bn_mul(s, 10); k++; continue; }
    Bn hi10 = hi;
    bn_mul(hi10, 10);
    c = bn_cmp(hi10, s);
    if (even ? c < 0 : c <= 0) { bn_mul(r, 10); bn_mul(mp, 10); bn_mul(mm, 10); k--; continue; }
    break;
  }

  char dig[32];
  int nd = 0;
  for (;;) {
    // Each round shifts out one decimal digit d by repeated subtraction. low means stopping with d
    // reads back, and high means d+1 does.
    bn_mul(r, 10); bn_mul(mp, 10); bn_mul(mm, 10);
    int d = 0;
    while (bn_cmp(r, s) >= 0) { bn_sub(r, s); d++; }
    int cl = bn_cmp(r, mm);
    bool low = even ? cl <= 0 : cl < 0;
    bn_add(hi, r, mp);
    int ch = bn_cmp(hi, s);
    bool high = even ? ch >= 0 : ch > 0;
    if (!low && !high) { dig[nd++] = (char)('0' + d); continue; }
    // When both would read back, 2r >= s rounds up, so an exact half goes up.
    if (low && high) {
      Bn r2 = r;
      bn_shl(r2, 1);
      if (bn_cmp(r2, s) >= 0) d++;
    } else if (high) {
      d++;
    }
    dig[nd++] = (char)('0' + d);
    break;
  }

  // For 1e-7, dig is "1" and k = -6, giving "0.0000001". For 1e21, k = 22 pads 21 zeros. For 1.5,
  // dig is "15" and k = 1, so the point goes inside.
  if (k <= 0) {
    out[o++] = '0'; out[o++] = '.';
    for (int i = 0; i < -k; i++) out[o++] = '0';
    memcpy(out + o, dig, (size_t)nd); o += (size_t)nd;
  } else if (k >= nd) {
    memcpy(out + o, dig, (size_t)nd); o += (size_t)nd;
    for (int i = 0; i < k - nd; i++) out[o++] = '0';
  } else {
    memcpy(out + o, dig, (size_t)k); o += (size_t)k;
    out[o++] = '.';
    memcpy(out + o, dig + k, (size_t)(nd - k)); o += (size_t)(nd - k);
  }
  out[o] = 0;
  return o;
}
