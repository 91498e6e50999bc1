// The driver as a user meets it: a throw-away kit, the stand-in floor, and the command line.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "test_kit.h"

namespace fs = std::filesystem;

// The whole standard-error text a run gives when the floor or the seed compiler is missing; tests
// compare it byte for byte.
static const char* KIT_MESSAGE =
    "vextral: this program has to stay in the bin folder of its kit, beside hch, with "
    "seed/compiler.hc one level up\n";

TEST(DriverEntry, HelpAndVersionNeedNoKit) {
  // A kit with neither floor nor seed compiler: help and version must still answer.
  TestKit kit(false, false);
  Ran none = kit.run({});
  EXPECT_EQ(none.status, 0);
  // rfind(..., 0) == 0 checks only that the help text starts with this prefix.
  EXPECT_EQ(none.out.rfind("Vextral 4.0 \"Iteration:Firstfall\"\n\n  vextral new name ", 0), 0u);
  // Each help alias must print exactly the same text as running with no words.
  for (const char* v : {"help", "--help", "-h", "/?"}) EXPECT_EQ(kit.run({v}).out, none.out) << v;
  for (const char* v : {"version", "--version", "-V"}) {
    // A word after version is ignored, and the status is still 0.
    Ran r = kit.run({v, "extra"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "4.0 \"Iteration:Firstfall\"\n");
  }
}

// One command line, whether the kit has its floor and seed compiler, and the expected status and
// whole standard error.
struct StatusCase {
  std::vector<std::string> args;
  bool floor, seed;
  int status;
  std::string err;
};

TEST(DriverEntry, StatusTable) {
  const std::string usage = "  (vextral help lists the commands)\n";
  // The rows mark the order of checks. Uppercase "HELP" is not help: without a whole kit it gets
  // the kit message and status 1, and with one it gets "unknown command" and status 2. Wrong word
  // counts and names give 2, the usage status; missing files give 1. ".VEXTRAL" is matched
  // whatever its case. The 4092-byte name is refused as a usage error before any file is read.
  StatusCase cases[] = {
      {{"HELP"}, false, true, 1, KIT_MESSAGE},
      {{"HELP"}, true, false, 1, KIT_MESSAGE},
      {{"HELP"}, true, true, 2, "vextral: unknown command" + usage},
      {{"bleed"}, true, true, 2,
       "vextral: bleed takes a source file and, if you like, an output name" + usage},
      {{"bleed", "a", "b", "c"}, true, true, 2,
       "vextral: bleed takes a source file and, if you like, an output name" + usage},
      {{"bleed", "a.vextral", "b.VEXTRAL"}, true, true, 2,
       "vextral: the output of bleed is HazelCode: give it a name that does not end in .vextral" +
           usage},
      {{"drip"}, true, true, 2,
       "vextral: drip takes a .hc or .vextral file (or run it in a project folder)" + usage},
      {{"seal"}, true, true, 2,
       "vextral: seal takes a source file and, if you like, an output name" + usage},
      {{"seal", "a.vextral", "b.vextral"}, true, true, 2,
       "vextral: the output of seal is HazelCode: give it a name that does not end in .vextral" +
           usage},
      {{"seal", "a.vextral", std::string(4092, 'x')}, true, true, 2,
       "vextral: the output name is too long" + usage},
      {{"prove", "a", "b", "c"}, true, true, 2,
       "vextral: prove takes a .seal file and, if you like, the source" + usage},
      {{"graded", "x.kelm"}, true, true, 1,
       "vextral: graded runs on the graphics card, which this release does not include\n"},
      {{"insert-graded"}, true, true, 1,
       "vextral: insert-graded runs on the graphics card, which this release does not include\n"},
      {{"wire", "x.kelm"}, true, true, 1,
       "vextral: the grid engine is missing from this install (run vextral verify)\n"},
      {{"pulse", "X.KGRID", "20"}, true, true, 1,
       "vextral: the grid engine is missing from this install (run vextral verify)\n"},
      {{"drip", "missing.hc"}, true, true, 1, "vextral: there is no file named missing.hc\n"},
      {{"bleed", "missing.vextral"}, true, true, 1,
       "vextral: there is no file named missing.vextral\n"},
      {{"prove", "missing.seal"}, true, true, 1, "vextral: cannot read missing.seal\n"},
  };
  // Each case gets a fresh kit, and no case may print anything on standard output.
  for (const StatusCase& c : cases) {
    TestKit kit(c.floor, c.seed);
    Ran r = kit.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST(DriverEntry, ACompilerThatIsAFolderIsNoKit) {
  TestKit kit(true, false);
  // A folder named compiler.hc does not count as the seed compiler.
  fs::create_directories(kit.root + "/seed/compiler.hc");
  Ran r = kit.run({"bleed", "a.vextral"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, KIT_MESSAGE);
}

TEST(DriverEntry, AGridEngineGetsTheWordsUnchangedAndGivesItsStatus) {
  TestKit kit;
  std::ofstream(kit.root + "/bin/vextral-grid") << "#!/bin/sh\nprintf '[%s]' \"$@\"\nexit 3\n";
  fs::permissions(kit.root + "/bin/vextral-grid", fs::perms::owner_all);
  // Empty words and words with spaces must reach the engine as they are, and the engine's status
  // becomes the driver's.
  Ran r = kit.run({"pulse", "c.kelm", "20", "", "a b"});
  EXPECT_EQ(r.out, "[pulse][c.kelm][20][][a b]");
  EXPECT_EQ(r.status, 3);
}

TEST(Compile, BleedWritesTheProgramAndNothingElse) {
  TestKit kit;
  kit.write("a.vextral", "// greeting\nblock|main|0\nsay|hi|0\n");
  Ran r = kit.run({"bleed", "a.vextral"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bled a.vextral into a.hc\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(kit.read("a.hc"), "block|main|0\nsay|hi|0\n");
  // The compiler writes to a ".vxpart" file that replaces the output only on success; neither it
  // nor any temporary file may remain.
  EXPECT_FALSE(kit.exists("a.hc.vxpart"));
  EXPECT_TRUE(kit.tmp_empty());
  // Capitals in the ending, an output in folders that do not exist yet.
  kit.write("B.VEXTRAL", "block|main|0\n");
  EXPECT_EQ(kit.run({"bleed", "B.VEXTRAL"}).out, "bled B.VEXTRAL into B.hc\n");
  EXPECT_EQ(kit.read("B.hc"), "block|main|0\n");
  // A "./" prefix and an output in folders not yet made both work.
  EXPECT_EQ(kit.run({"bleed", "./a.vextral", "x/y/z.hc"}).status, 0);
  EXPECT_EQ(kit.read("x/y/z.hc"), "block|main|0\nsay|hi|0\n");
}

TEST(Compile, AFailedCompileLeavesTheEarlierOutputAndShowsTheCompilersMessages) {
  TestKit kit;
  kit.write("a.hc", "earlier bytes");
  kit.write("a.vextral", "block|main|0\n!fail boom\n");
  Ran r = kit.run({"bleed", "a.vextral"});
  EXPECT_EQ(r.status, 1);
  // The error log whole, then the output log without the lines of digits, points and minus signs.
  EXPECT_EQ(r.err,
            "stand-in compiler stopped: boom\ncompile error:  boom\nvextral: could not compile "
            "a.vextral\n");
  // Because only the part file is written, the earlier output keeps its bytes when a compile
  // fails.
  EXPECT_EQ(kit.read("a.hc"), "earlier bytes");
  EXPECT_FALSE(kit.exists("a.hc.vxpart"));
  EXPECT_TRUE(kit.tmp_empty());
}

TEST(Compile, AProgramWithoutCells) {
  TestKit kit;
  // Neither output contains "block|", so both count as programs without cells, and no output or
  // part file remains.
  for (const char* src : {"say|x|0\n", "!empty\n"}) {
    kit.write("a.vextral", src);
    Ran r = kit.run({"bleed", "a.vextral"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vextral: a.vextral holds no cells, so there is nothing to compile\n");
    EXPECT_FALSE(kit.exists("a.hc"));
    EXPECT_FALSE(kit.exists("a.hc.vxpart"));
  }
}

TEST(Compile, TheOutputNeverOverwritesTheSource) {
  TestKit kit;
  const std::string src = "block|main|0\n// keep me\n";
  kit.write("a.vextral", src);
  // Both a symbolic link and a hard link to the source are caught, so files are compared by
  // identity, not by name.
  fs::create_symlink("a.vextral", kit.work + "/link.hc");
  fs::create_hard_link(kit.work + "/a.vextral", kit.work + "/hard.hc");
  for (const char* out : {"link.hc", "hard.hc"}) {
    Ran r = kit.run({"bleed", "a.vextral", out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, "vextral: the output would overwrite the source a.vextral\n") << out;
    EXPECT_EQ(kit.read("a.vextral"), src);
  }
  // The part file itself may not be the source either.
  kit.write("p.vextral", src);
  // The part name is the output name plus ".vxpart"; here it links to the source, and the compile
  // is refused before it writes.
  fs::create_symlink("p.vextral", kit.work + "/q.hc.vxpart");
  Ran r = kit.run({"bleed", "p.vextral", "q.hc"});
  EXPECT_EQ(r.err, "vextral: the output would overwrite the source p.vextral\n");
  EXPECT_EQ(kit.read("p.vextral"), src);
  fs::create_directories(kit.work + "/dir.hc");
  r = kit.run({"bleed", "a.vextral", "dir.hc"});
  EXPECT_EQ(r.err, "vextral: dir.hc is a folder\n");
}

TEST(Compile, NamesWithColonsBackslashesAndSeparatorsAreOrdinaryFiles) {
  TestKit kit;
  // A colon, backslash, "|" and "%" in a file name are ordinary bytes to drip and bleed.
  kit.write("c:a\\b|%.vextral", "block|main|0\nsay|ok|0\n");
  Ran r = kit.run({"drip", "c:a\\b|%.vextral"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n0\n");
  r = kit.run({"bleed", "c:a\\b|%.vextral"});
  EXPECT_EQ(r.out, "bled c:a\\b|%.vextral into c:a\\b|%.hc\n");
}

TEST(Drip, RunsTheCellWithItsWordsAndGivesItsStatus) {
  TestKit kit;
  kit.write("p.vextral",
            "block|main|0\nsay|main|0\nblock|go|0\nsay|go|0\nargs|_|0\nenv|HC_TARGET|0\n"
            "env|HC_OUTPUT|0\nenv|HC_TEST_INDEX|0\nexit|_|3\n");
  // HC_TEST_INDEX=stale comes from the driver's caller, yet the program must see it unset, like
  // the other two.
  Ran r = kit.run({"drip", "p.vextral", "go", "red", "", "3"}, {"HC_TEST_INDEX=stale"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out,
            "go\narg[red]\narg[]\narg[3]\nHC_TARGET unset\nHC_OUTPUT unset\nHC_TEST_INDEX unset\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(kit.tmp_empty());
  kit.write("p.hc", "block|main|0\nexit|_|300\n");  // the stand-in floor's own status, cut
  // 300 & 0xff is 44: only the low eight bits of the floor's status survive.
  EXPECT_EQ(kit.run({"drip", "p.hc"}).status, 300 & 0xff);
  kit.write("q.hc", "block|main|0\nsay|plain|0\n");
  r = kit.run({"drip", "q.hc"});
  EXPECT_EQ(r.out, "plain\n0\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Drip, AFailedBuildRunsNothing) {
  TestKit kit;
  kit.write("p.vextral", "block|main|0\n!fail nope\n");
  Ran r = kit.run({"drip", "p.vextral"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(kit.tmp_empty());
}

TEST(Drip, TheCompilerAloneSeesTheHcVariables) {
  TestKit kit;
  // This compiler writes what it saw into the program it makes.
  std::ofstream(kit.root + "/bin/hch.sh")
      << "#!/bin/sh\ncase \"$2\" in main_compile*) "
         "printf 'block|main|0\\nsay|%s %s|0\\n' \"${HC_TARGET##*/}\" \"${HC_OUTPUT##*/}\" > "
         "\"$HC_OUTPUT\";; *) exec " VX_TEST_FLOOR " \"$@\";; esac\n";
  fs::remove(kit.root + "/bin/hch");
  // The script replaces bin/hch by a rename, and owner_all makes it executable.
  fs::rename(kit.root + "/bin/hch.sh", kit.root + "/bin/hch");
  fs::permissions(kit.root + "/bin/hch", fs::perms::owner_all);
  kit.write("p.vextral", "");
  Ran r = kit.run({"drip", "p.vextral"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The compiler saw the source as HC_TARGET and a temporary ".tmp.vxpart" output as HC_OUTPUT.
  EXPECT_TRUE(r.out.rfind("p.vextral vxs", 0) == 0) << r.out;
  EXPECT_NE(r.out.find(".tmp.vxpart\n0\n"), std::string::npos) << r.out;
}

// Killing the driver ends the program it runs: nothing is left behind.
TEST(Drip, KillingTheDriverLeavesNoChild) {
  TestKit kit;
  // The program prints its process id and then sleeps, so the test can find it and check that it
  // is still alive.
  kit.write("long.hc", "block|main|0\npid|_|0\nsleep|_|30000\n");
  int out = -1;
  pid_t driver = kit.spawn({"drip", "long.hc"}, &out);
  ASSERT_GT(driver, 0);
  char buf[64] = {};
  ssize_t n = read(out, buf, sizeof buf - 1);
  close(out);
  ASSERT_GT(n, 0);
  pid_t child = atoi(buf);
  ASSERT_GT(child, 0);
  ASSERT_EQ(kill(child, 0), 0);
  // SIGKILL runs no handler in the driver, yet the program it started must still end.
  kill(driver, SIGKILL);
  waitpid(driver, nullptr, 0);
  bool gone = process_gone(child);
  EXPECT_TRUE(gone);
  // The last kill keeps a failing test from leaving the sleeper running.
  if (!gone) kill(child, SIGKILL);
}

// A polite kill ends the driver as the signal says, but the program and the temporary files go.
TEST(Drip, EndingTheDriverRemovesItsTemporaryFiles) {
  TestKit kit;
  kit.write("long.vextral", "block|main|0\npid|_|0\nsleep|_|30000\n");
  int out = -1;
  pid_t driver = kit.spawn({"drip", "long.vextral"}, &out);
  char buf[64] = {};
  ASSERT_GT(read(out, buf, sizeof buf - 1), 0);
  close(out);
  pid_t child = atoi(buf);
  // A .vextral source is compiled to a temporary program first, so the temporary folder is not
  // empty while it runs.
  EXPECT_FALSE(kit.tmp_empty());
  kill(driver, SIGTERM);
  int st = 0;
  waitpid(driver, &st, 0);
  // After SIGTERM, the driver's own status must show it was ended by that signal.
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
  EXPECT_TRUE(kit.tmp_empty());
  EXPECT_TRUE(process_gone(child));
}

TEST(Compile, NoTemporaryFolderStopsBeforeAnythingRuns) {
  TestKit kit;
  kit.write("a.vextral", "block|main|0\n");
  kit.write("a.hc", "earlier");
  // TMPDIR names a folder that does not exist: the run stops before the compiler, and the earlier
  // a.hc is kept.
  Ran r = kit.run({"bleed", "a.vextral"}, {"TMPDIR=" + kit.root + "/none"});
  EXPECT_EQ(r.err, "vextral: cannot make a temporary file\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kit.read("a.hc"), "earlier");
}

// The child of a process whose command line has `cell` as its third word, or 0.
static pid_t child_running(pid_t parent, const std::string& cell) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    // Only the numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string id, comm, state;
    long ppid = 0;
    // In /proc/<pid>/stat the fourth field is the parent's id.
    stat >> id >> comm >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream f(e.path() / "cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    // cmdline holds the words separated by NUL bytes.
    for (size_t at = 0; at < cmd.size();) {
      size_t end = cmd.find('\0', at);
      if (end == std::string::npos) end = cmd.size();
      words.push_back(cmd.substr(at, end - at));
      at = end + 1;
    }
    // The compile job's third word is "main_compile_only", so only the run of the cell named
    // "main" matches.
    if (words.size() >= 3 && words[2] == cell) return pid_t(std::stol(name));
  }
  return 0;
}

// The same with the kit's own floor and compiler: the program loops until it is ended.
TEST(RealKit, KillingTheDriverDuringALongDripLeavesNoChild) {
  std::string kit = fs::path(VX_DRIVER).parent_path().parent_path();
  // The test needs the kit's real floor and seed compiler, and is skipped without them.
  if (!fs::exists(kit + "/bin/hch") || !fs::exists(kit + "/seed/compiler.hc"))
    GTEST_SKIP() << "the kit has no floor or compiler yet";
  char tmpl[] = "/tmp/vxlong-XXXXXX";
  // The new folder serves as both the working folder and TMPDIR, so remove_all takes every file
  // the run made.
  std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/long.vextral")
      << "cell main() -> float {\n    let i = 0.0;\n    while i < 1000000000000.0 {\n"
         "        i = i + 1.0;\n    }\n    output i;\n}\n";
  pid_t driver = fork();
  if (driver == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TMPDIR", dir.c_str(), 1);
    execl(VX_DRIVER, VX_DRIVER, "drip", "long.vextral", (char*)nullptr);
    _exit(126);
  }
  pid_t child = 0;
  // Polls up to 1000 times, 10 ms apart, while the compile runs and until the program starts.
  for (int i = 0; i < 1000 && !child; i++) {  // the compile comes first
    child = child_running(driver, "main");
    if (!child) usleep(10000);
  }
  ASSERT_GT(child, 0);
  kill(driver, SIGKILL);
  waitpid(driver, nullptr, 0);
  bool gone = process_gone(child);
  EXPECT_TRUE(gone);
  if (!gone) kill(child, SIGKILL);
  fs::remove_all(dir);
}

// Temporary paths travel inside job files and artifacts, so a folder name that would break their
// lines is refused.
TEST(Compile, ATemporaryFolderNameThatWouldBreakAJobFileIsRefused) {
  TestKit kit;
  kit.write("a.vextral", "block|main|0\n");
  // Each folder name holds "|", "%" or a line end; every one must be refused before the compiler
  // runs, leaving no a.hc.
  for (const char* bad : {"/a|b", "/a%b", "/a\nb"}) {
    fs::create_directories(kit.root + bad);
    Ran r = kit.run({"bleed", "a.vextral"}, {"TMPDIR=" + kit.root + bad});
    EXPECT_EQ(r.err, "vextral: cannot make a temporary file in " + kit.root + bad +
                         ": its name holds \"|\", \"%\" or a line end\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(kit.exists("a.hc"));
  }
}

// A link to the driver from elsewhere (a folder on PATH) still finds the kit the driver is in.
TEST(DriverEntry, ALinkToTheDriverFindsItsKit) {
  TestKit kit;
  fs::create_symlink(kit.driver(), kit.work + "/vx");
  // "unknown command" rather than the kit message shows that the kit was found through the link.
  Ran r = run_capture({kit.work + "/vx", "HELP"}, kit.work);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vextral: unknown command  (vextral help lists the commands)\n");
}

TEST(DriverEntry, AFloorThatCannotStart) {
  TestKit kit(false, true);
  // A text file without the execute permission, so starting it fails with error 13.
  std::ofstream(kit.root + "/bin/hch") << "not a program\n";
  kit.write("a.vextral", "block|main|0\n");
  kit.write("a.hc", "block|main|0\n");
  const std::string cannot = "vextral: cannot start " + kit.root + "/bin/hch (error 13)\n";
  Ran r = kit.run({"bleed", "a.vextral", "b.hc"});
  EXPECT_EQ(r.err, cannot + "vextral: could not compile a.vextral\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(kit.exists("b.hc"));
  // drip cannot start its program and ends with status 127, while the failed bleed above ends with
  // 1.
  r = kit.run({"drip", "a.hc"});
  EXPECT_EQ(r.err, cannot);
  EXPECT_EQ(r.status, 127);
  EXPECT_TRUE(kit.tmp_empty());
}
