#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "seal.h"

static const std::string D64(64, 'a'), E64(64, 'b'), F64(64, 'c');
static const std::string GOOD = "vextral-seal 1\ntoolchain 4.0\ncompiler " + D64 + "\nsource " + E64 +
                                " p.vextral\nbytecode " + F64 + " p.hc\n";

static bool parse(const std::string& s, Receipt* r) { return read_receipt(s.data(), s.size(), r); }

TEST(Receipt, ReadsTheFiveLines) {
  static Receipt r;
  ASSERT_TRUE(parse(GOOD, &r));
  EXPECT_STREQ(r.toolchain, "4.0");
  EXPECT_EQ(std::string(r.compiler), D64);
  EXPECT_EQ(std::string(r.source_sha), E64);
  EXPECT_STREQ(r.source, "p.vextral");
  EXPECT_EQ(std::string(r.program_sha), F64);
  EXPECT_STREQ(r.program, "p.hc");
  // Order, blank lines, unknown lines and a later line of a kind replacing an earlier one.
  ASSERT_TRUE(parse("junk\n\nbytecode " + F64 + " old.hc\n" + GOOD + "bytecode " + F64 + " q.hc", &r));
  EXPECT_STREQ(r.program, "q.hc");
  // The character between digest and name is not examined; a name may hold blanks.
  ASSERT_TRUE(parse("vextral-seal 1\ncompiler " + D64 + "\nsource " + E64 + "xa b\nbytecode " +
                        F64 + "yc\n",
                    &r));
  EXPECT_STREQ(r.source, "a b");
  EXPECT_STREQ(r.program, "c");
  EXPECT_STREQ(r.toolchain, "");
  // A compiler line longer than a digest is read as its first 64 characters.
  ASSERT_TRUE(parse(GOOD + "compiler " + D64 + "zz\n", &r));
  EXPECT_EQ(std::string(r.compiler), D64);
}

TEST(Receipt, RefusesWhatItCannotCheck) {
  static Receipt r;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_FALSE(parse("vextral-seal 1\ncompiler " + D64 + "\nsource " + E64 + " " + bad +
                           "\nbytecode " + F64 + " p.hc\n",
                       &r))
        << bad;
  }
  EXPECT_FALSE(parse(GOOD.substr(15), &r));
  EXPECT_FALSE(parse("vextral-seal 1 \n" + GOOD.substr(15), &r));
  EXPECT_FALSE(parse(GOOD.substr(0, GOOD.find("bytecode")), &r));
}

// A bounded smoke run of damaged receipts: whatever is accepted names bare files only.
TEST(Receipt, DamagedReceiptsNeverNameAFolder) {
  static Receipt r;
  std::mt19937 rng(7);
  const char bytes[] = "/\\.\n\r \0ab";
  for (int i = 0; i < 20000; i++) {
    std::string s = GOOD;
    for (int k = rng() % 6; k >= 0; k--) {
      size_t at = rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0: s.insert(at, 1, bytes[rng() % (sizeof bytes - 1)]); break;
        case 1: if (at < s.size()) s.erase(at, 1); break;
        default: if (at < s.size()) s[at] = char(rng()); break;
      }
    }
    if (!parse(s, &r)) continue;
    EXPECT_TRUE(bare_name(r.source) && bare_name(r.program)) << s;
    EXPECT_EQ(strlen(r.compiler), 64u);
  }
}
