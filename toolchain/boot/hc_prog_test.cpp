// Run-time programs and the program picture: the hash, the escape, telling programs apart, and
// reading pictures back (refusals, gaps, clashes, every prefix damaged).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hc_prog.h"

namespace {

// A machine's tables holding loaded programs, freed with the program table.
struct Progs {
  Vm vm{};
  Progs() { prog_reset(); }
  ~Progs() {
    free(vm.ops);
    free(vm.blocks);
    hc_load_reset();
    prog_reset();
  }
  int load(const std::string& t) { return prog_load(&vm, t.data(), t.size()); }
  std::string picture() {
    std::string s;
    EXPECT_TRUE(img_progs(&vm, s));
    return s;
  }
  int read(const std::string& pic) { return img_load_progs(&vm, pic.data(), pic.size()); }
};

const std::string kMain = "block|main|0\noutput|_|0\n";

}  // namespace

TEST(Prog, Hash) {
  EXPECT_EQ(prog_hash("abc", 3), 0xE16801510DB89EFDull);
  EXPECT_EQ(prog_hash(kMain.data(), kMain.size()), 4517285922858346413ull);
}

TEST(Prog, EscapeRoundTrip) {
  std::string all;
  for (int c = 0; c < 256; c++) all += (char)c;
  all += "%%25";
  Sb sb;
  img_escape(all.data(), all.size(), sb);
  std::string esc(sb.p, sb.n);
  for (char c : esc) EXPECT_TRUE(c >= 32 && c <= 126);
  EXPECT_NE(esc.find("%00%01"), std::string::npos);
  EXPECT_NE(esc.find("%7F%80"), std::string::npos);
  EXPECT_NE(esc.find("%FF%25%2525"), std::string::npos);
  std::string back;
  ASSERT_TRUE(img_unescape(esc.data(), esc.size(), back));
  EXPECT_EQ(back, all);
  EXPECT_TRUE(img_unescape("%7e%7E\xff", 7, back));  // either case; other bytes as they are
  EXPECT_EQ(back, "~~\xff");
  for (const char* bad : {"%", "%4", "ab%4", "%4g", "%g4", "%%41"})
    EXPECT_FALSE(img_unescape(bad, strlen(bad), back)) << bad;
}

TEST(Prog, LoadNumbersAndRefusals) {
  Progs p;
  EXPECT_EQ(p.picture(), "SPRG1;0;END;");
  EXPECT_EQ(p.load(kMain), 1);
  EXPECT_EQ(p.load(kMain), 1);
  EXPECT_EQ(g_prog_count, 1);
  EXPECT_STREQ(g_prog_err, "");
  EXPECT_EQ(p.load("output|_|0\n"), 0);  // no cells: refused, but its number is used
  EXPECT_STRNE(g_prog_err, "");
  EXPECT_EQ(p.load("block|two|0\nend||0\n"), 3);
  EXPECT_EQ(p.load("output|_|0\n"), 0);   // tried again under a new number
  EXPECT_EQ(g_prog_count, 4);
  std::string big(PROG_TEXT_MAX + 1, '\n');
  EXPECT_EQ(p.load(big), 0);
  EXPECT_STREQ(g_prog_err, "the program is larger than 1 MiB");
  EXPECT_EQ(g_prog_count, 4);
  big.pop_back();
  big.replace(0, 13, "block|big|0\n\n");
  EXPECT_EQ(p.load(big), 5);  // exactly 1 MiB passes
  std::string pic = p.picture();
  EXPECT_EQ(pic.compare(0, 9, "SPRG1;3;1"), 0);
  g_prog_count = PROG_MAX;
  EXPECT_EQ(p.load(kMain), 0);
  EXPECT_STREQ(g_prog_err, "too many programs have been loaded");
}

// Two texts of one hash are two programs: the later never takes the earlier one's number.
TEST(Prog, SameHashOtherTextIsAnotherProgram) {
  Progs p;
  std::string other = "block|main|0\npulse|_|7\noutput|_|0\n";
  EXPECT_EQ(p.load(kMain), 1);
  g_prog_hash[1] = prog_hash(other.data(), other.size());  // as if the two texts collided
  EXPECT_EQ(p.load(other), 2);
  EXPECT_EQ(p.load(other), 2);
  EXPECT_EQ(p.load(kMain), 3);  // its hash is no longer program 1's
}

TEST(Prog, PictureTextArgumentsComeBack) {
  Progs p;
  std::string t = "block|main|0\npulse_str|%7C|0\npulse_str|%25|0\npulse_str|%0A|1.5\n"
                  "pulse_str|%5F|0\npulse_str|_|-2\npulse_str|caf\xc3\xa9|0\noutput|_|0\n";
  ASSERT_EQ(p.load(t), 1);
  std::string pic = p.picture();
  EXPECT_NE(pic.find("pulse_str|%257C|0%0Apulse_str|%2525|0%0Apulse_str|%250A|1.5%0A"
                     "pulse_str|%255F|0%0Apulse_str|_|-2%0Apulse_str|caf%C3%A9|0"),
            std::string::npos)
      << pic;
  Progs q;  // a fresh floor reads it back: the same operations
  ASSERT_EQ(q.read(pic), 1) << g_prog_err;
  EXPECT_EQ(q.picture(), pic);
  ASSERT_EQ(q.vm.nops, 8u);
  EXPECT_STREQ(q.vm.ops[1].a0, "|");
  EXPECT_STREQ(q.vm.ops[3].a0, "\n");
  EXPECT_STREQ(q.vm.ops[4].a0, "_");
  EXPECT_EQ(q.vm.ops[5].a0len, 0u);
}

TEST(Prog, ReadingPictures) {
  Progs p;
  ASSERT_EQ(p.load(kMain), 1);
  std::string pic = p.picture();
  EXPECT_EQ(p.read(pic), 1);  // the same programs under the same numbers: nothing loads
  EXPECT_EQ(g_prog_count, 1);
  EXPECT_EQ(p.read("SPRG1;1;1;1;1;S0:END;"), 0);
  EXPECT_STREQ(g_prog_err, "a program of the picture clashes with one already loaded");
  EXPECT_EQ(p.read("SPRG2;0;END;"), 0);
  EXPECT_STREQ(g_prog_err, "the program picture is not one");
  EXPECT_EQ(p.read("SPRG1;2;END;"), 0);  // promises more entries than it holds
  EXPECT_STREQ(g_prog_err, "the program picture is damaged");
  EXPECT_EQ(p.read("SPRG1;1;4001;0;0;S0:END;"), 1);  // reading stops; END; follows right there
  EXPECT_EQ(p.read("SPRG1;1;4001;0;0;S0:"), 0);

  Progs q;
  std::string three = "SPRG1;1;3;1;0;S" + std::to_string(kMain.size()) + ":" + kMain + "END;";
  Sb e;
  img_escape(three.data(), three.size(), e);
  ASSERT_EQ(q.read(std::string(e.p, e.n)), 1) << g_prog_err;
  EXPECT_EQ(g_prog_count, 3);
  EXPECT_EQ(g_prog_ok[1] + g_prog_ok[2], 0);
  EXPECT_EQ(g_prog_ok[3], 1);
  EXPECT_EQ(g_prog_hash[3], 1u);  // the picture's hash, not the rebuilt text's
  EXPECT_EQ(q.read("SPRG1;1;4;0;0;S3:xyzEND;"), 0);
  EXPECT_STREQ(g_prog_err, "a program of the picture would not load");
}

TEST(Prog, EveryPrefixOfAPictureIsRefused) {
  Progs p;
  ASSERT_EQ(p.load(kMain), 1);
  ASSERT_EQ(p.load("block|other|0\npulse_str|a%0Ab|0\noutput|_|0\n"), 2);
  std::string pic = p.picture();
  for (size_t n = 0; n < pic.size(); n++) {
    Progs q;
    EXPECT_EQ(q.read(pic.substr(0, n)), 0) << n;
  }
  Progs q;
  EXPECT_EQ(q.read(pic), 1);
}
