/*
 * Checks CRC-32 against its known check value and against zlib on random buffers. The erasure code
 * is tested through wrappers that copy each malloc'd answer into a vector and free it: hand-worked
 * small cases, the refusals at each bound, every k-subset of shards for k and m up to 4, and
 * gf8_invert on a singular matrix and on one that needs a row swap.
 */
#include "erasure.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Wraps the malloc'd answer; an empty optional-like flag marks failure.
struct Answer {
  bool ok = false;
  Bytes b;
};

Answer take(uint8_t* p, size_t n) {
  Answer a;
  if (!p) return a;
  a.ok = true;
  a.b.assign(p, p + n);
  free(p);
  return a;
}

Answer repair(const Bytes& d, long long k, long long m) {
  size_t n = 0;
  uint8_t* p = hct_fec_repair(d.data(), d.size(), k, m, &n);
  return take(p, n);
}

Answer recover(const Bytes& s, const Bytes& idx, long long k, long long m) {
  size_t n = 0;
  uint8_t* p = hct_fec_recover(s.data(), s.size(), idx.data(), idx.size(), k, m, &n);
  return take(p, n);
}

TEST(Crc32, KnownValues) {
  // An empty input gives 0, since the initial and final all-ones xors cancel.
  EXPECT_EQ(hct_crc32(nullptr, 0), 0u);
  const std::string digits = "123456789";
  // The usual check value for the digits 1 to 9; the next line is the same number in decimal.
  EXPECT_EQ(hct_crc32((const uint8_t*)digits.data(), 9), 0xCBF43926u);
  EXPECT_EQ(hct_crc32((const uint8_t*)digits.data(), 9), 3421780262u);
}

TEST(Crc32, MatchesZlibOnRandomBuffers) {
  std::mt19937 rng(12345);
  for (int t = 0; t < 200; t++) {
    Bytes b(rng() % 3000);
    for (auto& x : b) x = (uint8_t)rng();
    EXPECT_EQ(hct_crc32(b.data(), b.size()), (uint32_t)crc32(0, b.data(), (uInt)b.size()))
        << "length " << b.size();
  }
}

TEST(Erasure, SmallCases) {
  // k = 1: every generator row is 1, so each repair shard is the data itself.
  Answer a = repair(bytes_of("xyz"), 1, 3);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.b, bytes_of("xyzxyzxyz"));
  // k = 3: the first repair shard is the xor of the data shards.
  Bytes d = {1, 2, 4, 8, 16, 32};
  a = repair(d, 3, 1);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.b, (Bytes{1 ^ 4 ^ 16, 2 ^ 8 ^ 32}));
  // k = 2, m = 1 over "ab" gives 0x67; shards 1 and 2 give "ab" back.
  a = repair(bytes_of("ab"), 2, 1);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.b, Bytes{0x67});
  Answer r = recover(Bytes{'b', 0x67}, Bytes{1, 2}, 2, 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.b, bytes_of("ab"));
}

TEST(Erasure, Refusals) {
  Bytes d(130, 7);
  // 130 divides by 65, so only FEC_MAX_K can refuse this.
  EXPECT_FALSE(repair(d, 65, 1).ok);
  EXPECT_FALSE(repair(d, 2, 0).ok);
  EXPECT_FALSE(repair(d, 0, 1).ok);
  EXPECT_FALSE(repair(d, 2, 65).ok);
  // 7 bytes do not split into 2 equal shards.
  EXPECT_FALSE(repair(Bytes(7, 1), 2, 1).ok);
  EXPECT_FALSE(repair(Bytes{}, 1, 1).ok);
  // The bounds themselves are accepted: 64 data shards of one byte each and 64 repair shards.
  EXPECT_TRUE(repair(Bytes(64, 1), 64, 64).ok);
  Bytes s = {1, 2, 3, 4};
  EXPECT_FALSE(recover(s, Bytes{0, 0}, 2, 1).ok);  // repeated index
  EXPECT_FALSE(recover(s, Bytes{0, 3}, 2, 1).ok);  // index k + m
  EXPECT_FALSE(recover(s, Bytes{0}, 2, 1).ok);     // idx of the wrong length
  EXPECT_FALSE(recover(s, Bytes{0, 1, 2}, 2, 1).ok);
  EXPECT_FALSE(recover(Bytes{1, 2, 3}, Bytes{0, 1}, 2, 1).ok);
  EXPECT_FALSE(recover(Bytes{}, Bytes{0, 1}, 2, 1).ok);
  EXPECT_FALSE(recover(s, Bytes{0, 1}, 2, 0).ok);
  // Indexes 0 and 1 are the data shards in order, so the matrix is the identity and the answer is
  // the input.
  Answer same = recover(s, Bytes{0, 1}, 2, 1);
  ASSERT_TRUE(same.ok);
  EXPECT_EQ(same.b, s);
}

// Every k-subset of the k + m shards, handed over in a shuffled order, brings the data back.
TEST(Erasure, EveryKSubsetRecovers) {
  std::mt19937 rng(7);
  for (int k = 1; k <= 4; k++)
    for (int m = 1; m <= 4; m++) {
      const size_t L = 5;
      Bytes data(k * L);
      for (auto& x : data) x = (uint8_t)rng();
      Answer rep = repair(data, k, m);
      ASSERT_TRUE(rep.ok);
      ASSERT_EQ(rep.b.size(), m * L);
      Bytes all = data;
      all.insert(all.end(), rep.b.begin(), rep.b.end());
      const int total = k + m;
      // Each mask with k set bits out of k + m picks one subset; for k = m = 4 that is 70 subsets.
      for (unsigned mask = 0; mask < (1u << total); mask++) {
        if (__builtin_popcount(mask) != k) continue;
        Bytes idx;
        for (int i = 0; i < total; i++)
          if (mask & (1u << i)) idx.push_back((uint8_t)i);
        // The shuffle checks that idx, not a shard's position, decides which generator row it
        // gets.
        std::shuffle(idx.begin(), idx.end(), rng);
        Bytes shards;
        for (uint8_t i : idx) shards.insert(shards.end(), all.begin() + i * L, all.begin() + (i + 1) * L);
        Answer got = recover(shards, idx, k, m);
        ASSERT_TRUE(got.ok) << "k=" << k << " m=" << m << " mask=" << mask;
        EXPECT_EQ(got.b, data) << "k=" << k << " m=" << m << " mask=" << mask;
      }
    }
}

TEST(Erasure, InvertRefusesSingular) {
  // Both rows are (1, 2), so elimination finds no pivot in the second column; m[1] still being 2
  // shows the matrix was left as it was.
  uint8_t m[4] = {1, 2, 1, 2};
  EXPECT_EQ(gf8_invert(m, 2), 0);
  EXPECT_EQ(m[1], 2);
  // This swap matrix needs a row exchange for its first pivot and is its own inverse.
  uint8_t id[4] = {0, 1, 1, 0};
  EXPECT_EQ(gf8_invert(id, 2), 1);
  EXPECT_EQ(id[0], 0);
  EXPECT_EQ(id[1], 1);
}

}  // namespace
