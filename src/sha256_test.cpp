/*
 * Tests the SHA-256 helpers against published example digests and against the system's sha256sum
 * over many generated files. They also check that feeding the platform hash in two pieces gives
 * the same digest as one call, and how unreadable files and equality are reported.
 */
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

static std::string hex_of(const std::string& s) {
  char h[65];
  sha_hex(s.data(), s.size(), h);
  return h;
}

TEST(Sha256, FipsExamples) {
  EXPECT_EQ(hex_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 56 bytes: the padding leaves no room for the length, which takes a second block.
  EXPECT_EQ(hex_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
                   "klmnopqrlmnopqrsmnopqrstnopqrstu"),
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
  EXPECT_EQ(hex_of(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Splitting the same 1000 bytes at each cut must not change the digest, whether the cut falls
// inside a block or on its edge.
TEST(Sha256, PiecewiseEqualsWhole) {
  std::string data(1000, 0);
  for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 7 + 3);
  // Cuts 55, 56, 63, 64 and 65 sit on each side of the 64-byte block edge and the padding limit,
  // and cuts 0 and 999 leave one part empty or a single byte.
  for (size_t cut : {0, 1, 55, 56, 63, 64, 65, 999}) {
    PlatSha256 s;
    plat_sha256_init(&s);
    plat_sha256_update(&s, data.data(), cut);
    plat_sha256_update(&s, data.data() + cut, data.size() - cut);
    uint8_t d[32];
    plat_sha256_final(&s, d);
    char h[65];
    // Formats the digest independently of sha_hex, so a fault in either the hashing or the hex
    // conversion shows up as a mismatch.
    for (int i = 0; i < 32; i++) snprintf(h + 2 * i, 3, "%02x", d[i]);
    EXPECT_EQ(std::string(h), hex_of(data)) << cut;
  }
}

// Every length around the block edges and some random sizes, each against sha256sum.
TEST(Sha256, RandomFilesAgreeWithSha256sum) {
  char dir[] = "/tmp/vxsha-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::mt19937 rng(12345);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 130; n++) sizes.push_back(n);
  // The fixed seed makes the random sizes and contents the same on every run, so a failure can be
  // reproduced.
  for (int i = 0; i < 12; i++) sizes.push_back(rng() % 300000);
  std::string list;
  for (size_t k = 0; k < sizes.size(); k++) {
    std::string data(sizes[k], 0);
    for (char& c : data) c = char(rng());
    std::string p = std::string(dir) + "/f" + std::to_string(k);
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    list += " " + p;
  }
  // The paths are absolute, so changing to / does not affect them. sha256sum prints one line per
  // file in argument order, which lets line k be matched with file f<k>.
  FILE* pipe = popen(("cd / && sha256sum" + list).c_str(), "r");
  ASSERT_TRUE(pipe);
  char line[8192];
  size_t k = 0;
  while (fgets(line, sizeof line, pipe)) {
    // Each sha256sum line starts with the 64 hex digits, and only those are compared.
    std::string want(line, 64);
    char got[65];
    std::string p = std::string(dir) + "/f" + std::to_string(k);
    ASSERT_EQ(sha_file(p.c_str(), got), 1);
    EXPECT_EQ(std::string(got), want) << "size " << sizes[k];
    k++;
  }
  pclose(pipe);
  // Checks that a line came back for every file, so a short output from sha256sum cannot pass
  // unnoticed.
  EXPECT_EQ(k, sizes.size());
  ASSERT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}

TEST(Sha256, UnreadableFileAndEquality) {
  char h[65];
  EXPECT_EQ(sha_file("/nonexistent/file", h), 0);
  // Even the same path gives 0 here, because equality needs both files to be read.
  EXPECT_EQ(files_equal("/nonexistent/a", "/nonexistent/a"), 0);
  // The same readable file read twice in one process has the same contents, so the digests match.
  EXPECT_EQ(files_equal("/proc/self/cmdline", "/proc/self/cmdline"), 1);
}
