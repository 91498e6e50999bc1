// Linking and test builds on the stand-in floor, whose compiler copies the source and writes no
// list of tests: the failures that must be said out loud.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "test_kit.h"

namespace fs = std::filesystem;

// A test build that succeeds without the list of the file's tests has not said which tests there
// are: that is a failure, never "no test blocks".
TEST(TestVerb, AMissingListOfTestsIsAFailure) {
  TestKit kit;
  kit.write("one.vextral", "block|main|0\n");
  kit.write("two.vextral", "import lib;\nmodule|__MODULE_NAME__|0\nblock|main|0\n");
  kit.write("lib.vextral", "circuit lib;\nmodule|__MODULE_NAME__|0\nblock|f|0\n");
  for (const char* file : {"one.vextral", "two.vextral"}) {
    Ran r = kit.run({"test", file});
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.out, "") << file;
    EXPECT_EQ(r.err, "vextral: cannot read the list of tests\n") << file;
    EXPECT_TRUE(kit.tmp_empty()) << file;
  }
}

// Whatever stops the linker, the driver says the link failed and keeps the earlier output.
TEST(Link, AFailedLinkIsReported) {
  TestKit kit;
  kit.write("main.vextral", "circuit app;\nimport lib;\nmodule|__MODULE_NAME__|0\nblock|main|0\n");
  kit.write("lib.vextral", "circuit lib;\nmodule|__MODULE_NAME__|0\nblock|f|0\n");
  kit.write("main.hc", "earlier");
  const std::string lib = kit.root + "/toolchain/lib";
  // No linker at all; a linker that ends with 0 but writes nothing; one that fails with messages.
  const char* linkers[] = {nullptr, "block|main|0\n", "block|main|0\nsay|link: broken|0\nexit|_|1\n"};
  const std::string said[] = {"hc_exec: cannot open " + lib + "/linker.hc\n", "",
                              "link: broken\n"};
  for (int i = 0; i < 3; i++) {
    if (linkers[i]) {
      fs::create_directories(lib);
      std::ofstream(lib + "/linker.hc") << linkers[i];
    }
    Ran r = kit.run({"link", "main.vextral"});
    EXPECT_EQ(r.status, 1) << i;
    EXPECT_EQ(r.err, said[i] + "vextral: could not link main.vextral\n") << i;
    EXPECT_EQ(kit.read("main.hc"), "earlier") << i;
    EXPECT_FALSE(kit.exists("main.hc.vxpart")) << i;
    EXPECT_TRUE(kit.tmp_empty()) << i;
  }
}

// A module's name travels inside the link job's lines; a file name that would break them needs a
// `circuit` line.
TEST(Link, AnEntryNamedByAnUnusableFileName) {
  TestKit kit;
  kit.write("a|b.vextral", "import lib;\nblock|main|0\n");
  Ran r = kit.run({"link", "a|b.vextral", "out.hc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vextral: link: " + kit.work +
                       "/a|b.vextral needs a `circuit` line to be linked: its file name cannot name "
                       "a module\n");
  EXPECT_FALSE(kit.exists("out.hc"));
}

TEST(Link, TheOutputNeverOverwritesAModule) {
  TestKit kit;
  kit.write("main.vextral", "import lib;\nblock|main|0\n");
  kit.write("lib.vextral", "circuit lib;\nblock|f|0\n");
  fs::create_symlink("lib.vextral", kit.work + "/out.hc");
  Ran r = kit.run({"link", "main.vextral", "out.hc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vextral: the output would overwrite the source " + kit.work + "/lib.vextral\n");
  EXPECT_EQ(kit.read("lib.vextral"), "circuit lib;\nblock|f|0\n");
}
