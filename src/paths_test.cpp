/*
 * Tests the path helpers against real files and folders. It covers separators and suffixes by
 * text, and the PATHMAX limit, which exits with status 1 rather than truncating. It also covers
 * absolute forms that keep "..", kernel resolution of ".." past symbolic links, file identity by
 * device and inode, parent creation, and replacement by rename or by copy across file systems.
 * Tests that touch the disk make a private folder with mkdtemp and remove it with rm -rf at the
 * end.
 */
#include "paths.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "driver.h"

// Wraps dir_of in a std::string so that cases compare by value.
static std::string dir(const char* p) {
  char out[PATHMAX];
  dir_of(out, p);
  return out;
}

TEST(Paths, DirOf) {
  // Trailing separators are trimmed but the root stays: "a/b//c" cuts after its last '/' to
  // "a/b//" and trims to "a/b", while "///" trims down to "/".
  struct {
    const char *in, *want;
  } cases[] = {
      {"a/b", "a"},   {"/a", "/"},    {"a/b//c", "a/b"}, {"name", "."},      {"/", "/"},
      {"a/b/", "a/b"}, {"///", "/"},  // on this system a backslash and a colon are name bytes
      {"a\\b", "."},  {"d:/x", "d:"}, {"d:x", "."},
  };
  // The input rides on each failure message, so a failing case names itself.
  for (auto& c : cases) EXPECT_EQ(dir(c.in), c.want) << c.in;
}

TEST(Paths, BaseNameAndEndings) {
  EXPECT_STREQ(base_name("a/b.vextral"), "b.vextral");
  EXPECT_STREQ(base_name("c:x"), "c:x");
  EXPECT_STREQ(base_name("a\\b"), "a\\b");
  // A trailing separator leaves an empty base name, since base_name takes the text after the last
  // '/'.
  EXPECT_STREQ(base_name("a/"), "");
  EXPECT_TRUE(ends_with("X.VEXTRAL", ".vextral"));
  // The suffix is 8 bytes and "vextral" only 7, so the length check fails before any comparison.
  EXPECT_FALSE(ends_with("vextral", ".vextral"));
  // Only one trailing .vextral, matched without regard to case, is dropped before .hc is added:
  // "a.vextral.vextral" keeps its first suffix, and a folder named d.vextral is left alone.
  struct {
    const char *in, *want;
  } outs[] = {{"x.VEXTRAL", "x.hc"}, {"x.txt", "x.txt.hc"}, {"d.vextral/x", "d.vextral/x.hc"},
              {"a.vextral.vextral", "a.vextral.hc"}};
  for (auto& c : outs) {
    char out[PATHMAX];
    default_output(out, c.in);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(Paths, TooLongIsAnErrorNeverCut) {
  // PATHMAX - 3 letters, a '/' and "b" make PATHMAX - 1 bytes, the most a PATHMAX buffer holds
  // with its terminator; the extra byte of "bc" makes join complain and exit.
  std::string a(PATHMAX - 3, 'a');
  char out[PATHMAX];
  join(out, a.c_str(), "b");  // exactly 4095 bytes: fits
  EXPECT_EQ(strlen(out), size_t(PATHMAX - 1));
  // EXPECT_EXIT runs the call in a forked child and checks both its exit code and that its
  // standard error matches the pattern.
  EXPECT_EXIT(join(out, a.c_str(), "bc"), testing::ExitedWithCode(1), "vextral: path too long: aaa");
  EXPECT_EXIT(copy_path(out, std::string(PATHMAX, 'x').c_str()), testing::ExitedWithCode(1),
              "path too long: xxx");
  // Without a .vextral ending nothing is removed, so PATHMAX - 3 bytes plus ".hc" reach PATHMAX
  // and leave no room for the terminator.
  EXPECT_EXIT(default_output(out, std::string(PATHMAX - 3, 'x').c_str()),
              testing::ExitedWithCode(1), "path too long: xxx");
  // ".vxpart" is 7 bytes: PATHMAX - 7 of them total PATHMAX and are refused with false rather than
  // an exit, while PATHMAX - 8 total PATHMAX - 1 and fit.
  EXPECT_FALSE(part_name(out, std::string(PATHMAX - 7, 'x').c_str()));
  EXPECT_TRUE(part_name(out, std::string(PATHMAX - 8, 'x').c_str()));
}

TEST(Paths, FullPath) {
  char cwd[PATHMAX], out[PATHMAX];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // A relative path is joined to getcwd and its empty and "." parts vanish, so "a/./b//c" becomes
  // the working folder plus "/a/b/c".
  ASSERT_TRUE(full_path(out, "a/./b//c"));
  EXPECT_EQ(std::string(out), std::string(cwd) + "/a/b/c");
  ASSERT_TRUE(full_path(out, "/x/../y/."));
  EXPECT_STREQ(out, "/x/../y");  // ".." is the kernel's to resolve, past any symbolic link
  EXPECT_FALSE(full_path(out, ""));
  // A name of PATHMAX bytes cannot fit in out once made absolute, so the result is false rather
  // than a cut path.
  EXPECT_FALSE(full_path(out, std::string(PATHMAX, 'x').c_str()));
}

TEST(Paths, SameFileAndParents) {
  // f gets a symbolic link s and a hard link h. Because stat follows links, s, h and base/./f all
  // share f's device and inode, while a missing file makes stat fail.
  char d[] = "/tmp/vxpaths-XXXXXX";
  ASSERT_TRUE(mkdtemp(d));
  std::string base = d, f = base + "/f", g = base + "/g";
  FILE* fp = fopen(f.c_str(), "w");
  fclose(fp);
  fp = fopen(g.c_str(), "w");
  fclose(fp);
  ASSERT_EQ(symlink(f.c_str(), (base + "/s").c_str()), 0);
  ASSERT_EQ(link(f.c_str(), (base + "/h").c_str()), 0);
  EXPECT_TRUE(same_file(f.c_str(), (base + "/s").c_str()));
  EXPECT_TRUE(same_file(f.c_str(), (base + "/h").c_str()));
  EXPECT_TRUE(same_file(f.c_str(), (base + "/./f").c_str()));
  EXPECT_FALSE(same_file(f.c_str(), g.c_str()));
  EXPECT_FALSE(same_file(f.c_str(), (base + "/none").c_str()));
  // make_parents creates each missing folder above the file, x, x/y and x/y/z, but not the file
  // itself.
  make_parents((base + "/x/y/z/file").c_str());
  EXPECT_TRUE(is_dir((base + "/x/y/z").c_str()));
  EXPECT_TRUE(is_file(f.c_str()));
  EXPECT_FALSE(is_file(base.c_str()));
  // Both files lie in one folder, so plain rename succeeds and g is gone afterwards.
  EXPECT_TRUE(replace_file(g.c_str(), f.c_str()));
  EXPECT_FALSE(is_file(g.c_str()));
  ASSERT_EQ(system(("rm -rf " + base).c_str()), 0);
}

// ".." is resolved by the kernel: after a symbolic link it climbs from the link's target. What
// follows the last ".." stays as written, a link among it too.
TEST(Paths, ResolveDots) {
  char d[] = "/tmp/vxdots-XXXXXX";
  ASSERT_TRUE(mkdtemp(d));
  char real[PATHMAX];
  // The folder goes through realpath so that expected strings built on base match the realpath
  // form that resolve_dots gives for everything up to the last "..".
  ASSERT_TRUE(realpath(d, real));
  std::string base = real;
  ASSERT_EQ(system(("mkdir -p " + base + "/a/b " + base + "/pk").c_str()), 0);
  // ln points at a/b, so "ln/.." climbs to a and not to base.
  ASSERT_EQ(symlink((base + "/a/b").c_str(), (base + "/ln").c_str()), 0);
  // A "..b" part is a name, not "..", and realpath fails on a ".." after a missing folder, so both
  // come back unchanged; "/../x" becomes "/x" without a doubled root.
  struct {
    std::string in, want;
  } cases[] = {
      {base + "/a/../pk/u.vextral", base + "/pk/u.vextral"},
      {base + "/ln/../pk", base + "/a/pk"},
      {base + "/a/b/../../ln/u", base + "/ln/u"},
      {base + "/a/..", base},
      {"/..", "/"},
      {"/../x", "/x"},
      {base + "/a/..b/c", base + "/a/..b/c"},
      {base + "/none/../x", base + "/none/../x"},
      {base + "/ln/u", base + "/ln/u"},
  };
  for (const auto& c : cases) {
    char out[PATHMAX];
    resolve_dots(out, c.in.c_str());
    EXPECT_EQ(std::string(out), c.want) << c.in;
  }
  char same[PATHMAX];
  // resolve_dots may write over its own input, since it moves the tail into place before copying
  // the resolved head in front.
  snprintf(same, sizeof same, "%s/a/b/../../pk/u", base.c_str());
  resolve_dots(same, same);
  EXPECT_EQ(std::string(same), base + "/pk/u");
  ASSERT_EQ(system(("rm -rf " + base).c_str()), 0);
}

// A move between file systems is a copy through a part file beside the target, then a rename.
TEST(Paths, ReplaceAcrossFileSystems) {
  struct stat a, b;
  // Only differing device numbers make rename fail with EXDEV; without a second file system the
  // copy path cannot be reached, so the test is skipped.
  if (stat("/dev/shm", &a) != 0 || stat("/tmp", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system here";
  char from[] = "/dev/shm/vxfrom-XXXXXX", to[] = "/tmp/vxto-XXXXXX";
  int f = mkstemp(from), t = mkstemp(to);
  ASSERT_GE(f, 0);
  ASSERT_GE(t, 0);
  ASSERT_EQ(write(f, "moved", 5), 5);
  ASSERT_EQ(write(t, "old target", 10), 10);
  close(f);
  close(t);
  // rename fails with EXDEV, so the content is copied into to + ".vxpart", renamed over to, and
  // from is unlinked; no part file may remain.
  EXPECT_TRUE(replace_file(from, to));
  EXPECT_FALSE(is_file(from));
  EXPECT_FALSE(is_file((std::string(to) + ".vxpart").c_str()));
  FILE* r = fopen(to, "rb");
  char buf[32] = {};
  EXPECT_EQ(fread(buf, 1, sizeof buf, r), 5u);
  fclose(r);
  EXPECT_STREQ(buf, "moved");
  // A missing source fails rename with an error other than EXDEV, so no copy is tried.
  EXPECT_FALSE(replace_file("/dev/shm/vx-none", to));
  unlink(to);
}
