/*
 * Checks num_text against std::to_chars shortest scientific digits, relaid into the same full
 * layout. A disagreement is accepted only when a long printf expansion proves an exact tie that
 * num_text rounded up. nt also checks the returned length against strlen, and expect_text picks
 * which answer a case must give. The cases are fixed examples, buffer extremes, every power of two
 * with both neighbours, every power of ten, and a seeded random sweep.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "hc_out.h"

static std::string nt(double x) {
  char b[NUM_TEXT_MAX];
  size_t n = num_text(x, b);
  EXPECT_EQ(strlen(b), n);
  return std::string(b, n);
}

// The reference: the C++ library's shortest round-trip digits, laid out in full.
static std::string reference(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char b[64];
  // Scientific form has one digit before the point, so d.ddd*10^exp becomes 0.dddd*10^(exp+1); for
  // example, "6.5e+02" gives digits "65" and k = 3, hence "650".
  auto r = std::to_chars(b, b + sizeof b, x, std::chars_format::scientific);
  std::string s(b, r.ptr);
  std::string sign;
  if (s[0] == '-') { sign = "-"; s = s.substr(1); }
  size_t e = s.find('e');
  int exp = std::stoi(s.substr(e + 1));
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  // Zero comes back as "0e+00", so its digits are just "0".
  if (digits == "0") return sign + "0";
  int k = exp + 1;  // value = 0.digits * 10^k
  int nd = (int)digits.size();
  if (k <= 0) return sign + "0." + std::string(-k, '0') + digits;
  if (k >= nd) return sign + digits + std::string(k - nd, '0');
  return sign + digits.substr(0, k) + "." + digits.substr(k);
}

// Where the two disagree the value must lie exactly halfway between two shortest candidates: the
// floor's rule sends a tie up, the library's picks the even digit. Checks that, using glibc's
// exact printf expansion.
static bool is_tie_up(double x, const std::string& got, const std::string& want) {
  // Equal lengths mean both texts print the same number of significant digits.
  if (got.size() != want.size()) return false;
  char exact[1200];
  // 1100 places exceed any double's exact decimal expansion, so this text is exact.
  snprintf(exact, sizeof exact, "%.1100e", std::fabs(x));
  std::string digits;
  for (char* p = exact; *p && *p != 'e'; p++)
    if (*p != '.') digits += *p;
  std::string g;
  for (char c : got)
    if (c >= '0' && c <= '9') g += c;
  size_t lead = g.find_first_not_of('0');
  if (lead == std::string::npos) return false;
  size_t nd = g.size() - lead;  // significant digits printed
  // A tie needs the first unprinted exact digit to be 5 with only zeros after it.
  if (digits.size() <= nd || digits[nd] != '5') return false;
  if (digits.find_first_not_of('0', nd + 1) != std::string::npos) return false;
  // Both texts have the same length and both read back as x, so the lexically larger one is the
  // one rounded up.
  return std::strtod(got.c_str(), nullptr) == x && std::strtod(want.c_str(), nullptr) == x &&
         got > want;
}

static std::string expect_text(double x) {
  std::string got = nt(x), want = reference(x);
  // nt's own answer is expected only where it is a proven tie-up; otherwise the library's.
  if (got != want && is_tie_up(x, got, want)) return got;
  return want;
}

TEST(NumText, TheExamples) {
  struct { double x; const char* text; } cases[] = {
      {650, "650"}, {0.5, "0.5"}, {1e-7, "0.0000001"}, {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"}, {-0.0, "-0"}, {0.0, "0"},
      {9007199254740992.0, "9007199254740992"}, {9007199254740994.0, "9007199254740994"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"}, {1.5, "1.5"}, {-2.25, "-2.25"},
      {123456789012345680000.0, "123456789012345680000"},
  };
  for (auto c : cases) EXPECT_EQ(nt(c.x), c.text) << c.text;
  EXPECT_EQ(nt(1e21), "1" + std::string(21, '0'));
  EXPECT_EQ(nt(std::nan("")), "NaN");
  EXPECT_EQ(nt(-std::nan("")), "NaN");
}

TEST(NumText, ExtremesFitTheBuffer) {
  // The smallest subnormal prints as 323 zeros after the point, then 5: 326 bytes, or 327 with a
  // sign, and the largest double has 309 digits. NUM_TEXT_MAX must cover these.
  std::string tiny = nt(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
  EXPECT_EQ(tiny.size(), 326u);
  EXPECT_EQ(nt(-std::numeric_limits<double>::denorm_min()).size(), 327u);
  std::string big = nt(std::numeric_limits<double>::max());
  EXPECT_EQ(big.size(), 309u);
  EXPECT_EQ(big.find('.'), std::string::npos);
  EXPECT_EQ(big, reference(std::numeric_limits<double>::max()));
}

TEST(NumText, PowersOfTwoAndTenAndTheirNeighbours) {
  // At each power of two the gap below halves, which is the asymmetric case in num_text; the
  // neighbours test both sides of it.
  for (int e = -1074; e <= 1023; e++) {
    double x = std::ldexp(1.0, e);
    ASSERT_EQ(nt(x), expect_text(x)) << e;
    ASSERT_EQ(nt(std::nextafter(x, 0.0)), expect_text(std::nextafter(x, 0.0))) << e;
    ASSERT_EQ(nt(std::nextafter(x, INFINITY)), expect_text(std::nextafter(x, INFINITY))) << e;
  }
  for (int e = -323; e <= 308; e++) {
    double x = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    ASSERT_EQ(nt(x), expect_text(x)) << e;
  }
  // 2^-25 is exactly 0.0000000298023223876953125, halfway between the 17-digit candidates ending
  // 312 and 313.
  EXPECT_EQ(nt(std::ldexp(1.0, -25)), "0.000000029802322387695313");  // a tie goes up
}

// A million random doubles over every exponent (random bit patterns, so subnormals too), random
// whole numbers, and short decimals; a sanitizer build runs a tenth of them.
TEST(NumText, MatchesShortestRoundTripReference) {
#if defined(__SANITIZE_ADDRESS__)
  const int n = 100000;
#else
  const int n = 1000000;
#endif
  // A fixed seed makes any failure repeat.
  std::mt19937_64 rng(20261216);
  int checked = 0, ties = 0;
  for (int i = 0; i < n; i++) {
    double x;
    uint64_t bits = rng();
    switch (i % 4) {
      case 0:
      case 1: memcpy(&x, &bits, 8); break;                          // every exponent
      // Right shifts by 0..63 give whole numbers of every size, and bit 6 picks the sign.
      case 2: x = (double)(int64_t)(bits >> (bits & 63)) * ((bits & 64) ? -1 : 1); break;
      // Up to six digits divided by 10^0..10^15.
      default: x = (double)(bits % 1000000) / std::pow(10.0, (double)(bits >> 60)); break;
    }
    // Random bit patterns can be NaN; these are skipped and not counted, so checked stays above
    // 90% only while they are rare.
    if (std::isnan(x)) continue;
    std::string got = nt(x), want = reference(x);
    if (got != want) {
      ASSERT_TRUE(is_tie_up(x, got, want)) << "bits " << bits << " got " << got << " want " << want;
      ties++;
    }
    // And it reads back as the same double.
    ASSERT_EQ(std::strtod(got.c_str(), nullptr), x) << got;
    checked++;
  }
  EXPECT_GT(checked, n * 9 / 10);
  // Ties must stay under 1% of the cases.
  EXPECT_LT(ties, n / 100);
}

TEST(NumPutU, Decimal) {
  char b[24];
  EXPECT_EQ(std::string(b, num_put_u(b, 0)), "0");
  // 2^64-1 has 20 digits, filling num_put_u's buffer.
  EXPECT_EQ(std::string(b, num_put_u(b, 18446744073709551615ull)), "18446744073709551615");
}
