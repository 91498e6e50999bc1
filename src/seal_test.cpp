// Seal, then prove: every verdict, reached by changing one thing after the seal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sha256.h"
#include "test_kit.h"

namespace fs = std::filesystem;

// The hex digest of a string, in the form receipts record.
static std::string sha(const std::string& s) {
  char h[65];
  sha_hex(s.data(), s.size(), h);
  return h;
}

// PROGRAM is what SOURCE builds into, with the comment line gone. COMPILER is the text whose
// digest the receipt records as the compiler.
static const std::string SOURCE = "// first\nblock|main|0\nsay|one|0\n";
static const std::string PROGRAM = "block|main|0\nsay|one|0\n";
static const std::string COMPILER = "block|main_compile_only|0\nend||0\n";
static const std::string PROVEN = "PROVEN: p.vextral builds, byte for byte, into p.hc\n";
static const std::string TEXT_NOTE =
    "  (the text of the source differs from what was sealed; what it means does not)\n";
static const std::string COMPILER_NOTE =
    "  (sealed by another compiler, toolchain 4.0, which agrees with this one on this program)\n";
static const std::string DIFFERS = "NOT PROVEN: p.vextral does not build into the sealed program\n";

// Each test starts with p.vextral sealed into p.hc, with its receipt p.hc.seal in the kit's work
// folder.
class Seal : public testing::Test {
 protected:
  TestKit kit;
  void SetUp() override {
    kit.write("p.vextral", SOURCE);
    Ran r = kit.run({"seal", "p.vextral"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "sealed p.vextral into p.hc, receipt p.hc.seal\n");
  }
  // Changing seed/compiler.hc changes the compiler digest while the build output stays the same.
  void new_compiler() { std::ofstream(kit.root + "/seed/compiler.hc") << "another compiler\n"; }
  void expect(const std::string& out, int status) {
    Ran r = kit.run({"prove", "p.hc.seal"});
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.status, status);
    // tmp_empty checks that prove removed its rebuilt file, whatever the verdict.
    EXPECT_TRUE(kit.tmp_empty());
  }
};

TEST_F(Seal, TheReceiptNamesTheDigestsAndNoFolder) {
  EXPECT_EQ(kit.read("p.hc"), PROGRAM);
  EXPECT_EQ(kit.read("p.hc.seal"), "vextral-seal 1\ntoolchain 4.0\ncompiler " + sha(COMPILER) +
                                       "\nsource " + sha(SOURCE) + " p.vextral\nbytecode " +
                                       sha(PROGRAM) + " p.hc\n");
  EXPECT_FALSE(kit.exists("p.hc.seal.vxpart"));
}

TEST_F(Seal, Proven) { expect(PROVEN, 0); }

TEST_F(Seal, ProvenAfterAChangeOfTextOnly) {
  // Another comment and CRLF line ends change the source digest but not the build, so the proof
  // holds with a note.
  kit.write("p.vextral", "// second\r\n" + PROGRAM);
  expect(PROVEN + TEXT_NOTE, 0);
}

TEST_F(Seal, ProvenByAnotherCompilerThatAgrees) {
  new_compiler();
  expect(PROVEN + COMPILER_NOTE, 0);
  kit.write("p.vextral", "// second\n" + PROGRAM);
  expect(PROVEN + TEXT_NOTE + COMPILER_NOTE, 0);
}

TEST_F(Seal, NotProvenWhenTheMeaningChanged) {
  kit.write("p.vextral", PROGRAM + "say|two|0\n");
  expect(DIFFERS + "  the source has changed in meaning since it was sealed\n", 1);
  // The compiler cause is tested before the source cause, so it replaces the source message.
  new_compiler();  // another compiler is named first: it may be why
  expect(DIFFERS + "  the seal was made by another compiler (toolchain 4.0); prove it with that one\n",
         1);
}

TEST_F(Seal, NotProvenWhenTheProgramChangedOrWent) {
  kit.write("p.hc", PROGRAM + "say|extra|0\n");
  expect("NOT PROVEN: p.hc is not the program that was sealed (it has changed or been replaced)\n",
         1);
  // A changed program is caught by digest before any rebuild; a removed one is reported as
  // missing.
  fs::remove(kit.work + "/p.hc");
  expect("NOT PROVEN: the sealed program p.hc is not beside the seal\n", 1);
}

TEST_F(Seal, NotProvenWhenTheSourceWentOrDoesNotCompile) {
  // The "!fail" line makes the build fail. Once the source is removed, its path is shown as the
  // seal's folder "." joined with the recorded name.
  kit.write("p.vextral", "block|main|0\n!fail bad\n");
  Ran r = kit.run({"prove", "p.hc.seal"});
  EXPECT_EQ(r.out, "NOT PROVEN: the source does not compile\n");
  EXPECT_EQ(r.err, "stand-in compiler stopped: bad\ncompile error:  bad\nvextral: could not compile "
                   "./p.vextral\n");
  EXPECT_EQ(r.status, 1);
  fs::remove(kit.work + "/p.vextral");
  expect("NOT PROVEN: the source ./p.vextral was not found (name it after the seal)\n", 1);
}

TEST_F(Seal, TheSourceInAnotherFolderIsNamedToProve) {
  // Sealing into out/ puts the receipt there, so prove looks for the source in out/ unless given
  // it; the verdict names the program by its bare name q.hc.
  Ran r = kit.run({"seal", "p.vextral", "out/q.hc"});
  EXPECT_EQ(r.out,
            "sealed p.vextral into out/q.hc, receipt out/q.hc.seal\nnote: the source is in another "
            "folder; to check, run: vextral prove out/q.hc.seal p.vextral\n");
  r = kit.run({"prove", "out/q.hc.seal"});
  EXPECT_EQ(r.out, "NOT PROVEN: the source out/p.vextral was not found (name it after the seal)\n");
  r = kit.run({"prove", "out/q.hc.seal", "p.vextral"});
  EXPECT_EQ(r.out, "PROVEN: p.vextral builds, byte for byte, into q.hc\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Seal, ReceiptsThatCannotBeRead) {
  const std::string good = kit.read("p.hc.seal");
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Each text breaks one rule: the magic line, its version, bare names, the 64-character compiler
  // digest, a line's head, or a name longer than PATHMAX.
  const std::string broken[] = {
      replace("vextral-seal 1\n", ""),
      replace("vextral-seal 1\n", "vextral-seal 2\n"),
      replace(" p.vextral\n", " sub\\p.vextral\n"),
      replace(" p.vextral\n", " ..\n"),
      replace(" p.vextral\n", " sub/p.vextral\n"),
      replace(" p.hc\n", " /etc/passwd\n"),
      replace("compiler " + sha(COMPILER), "compiler " + sha(COMPILER).substr(1)),
      replace("bytecode ", "bytecod "),
      replace(" p.vextral\n", " " + std::string(5000, 'n') + "\n"),
  };
  for (const std::string& text : broken) {
    kit.write("bad.seal", text);
    Ran r = kit.run({"prove", "bad.seal"});
    // Every refusal gives the same message on stderr and nothing on stdout.
    EXPECT_EQ(r.err, "vextral: bad.seal is not a seal this toolchain can read\n") << text;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
  // Line ends of another system read alike; digits in capitals do not match.
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  kit.write("p.hc.seal", crlf);
  expect(PROVEN, 0);
  std::string upper = sha(PROGRAM);
  for (char& c : upper) c = char(toupper(c));
  // Digests are compared as exact text, so the same digest in capitals does not match.
  kit.write("p.hc.seal", replace(sha(PROGRAM), upper));
  expect("NOT PROVEN: p.hc is not the program that was sealed (it has changed or been replaced)\n",
         1);
}

TEST_F(Seal, NamesWithALineEndAreRefusedBeforeAnythingIsWritten) {
  kit.write("a\nb.vextral", SOURCE);
  // Names with a line end are refused before building, so no program file appears.
  Ran r = kit.run({"seal", "a\nb.vextral"});
  EXPECT_EQ(r.err, "vextral: cannot seal under the name a\nb.vextral: it holds a line end\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(kit.exists("a\nb.hc"));
  r = kit.run({"seal", "p.vextral", "x\r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(kit.exists("x\r"));
}

TEST(SealWrite, AReceiptThatCannotBeWrittenLeavesTheProgram) {
  TestKit kit;
  // The receipt of x.hc is x.hc.seal, which here is the source itself.
  kit.write("x.hc.seal", SOURCE);
  // The receipt name would be the source, so writing is refused; the source is kept and the
  // program just built remains.
  Ran r = kit.run({"seal", "x.hc.seal", "x.hc"});
  EXPECT_EQ(r.err, "vextral: cannot write x.hc.seal\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kit.read("x.hc.seal"), SOURCE);
  EXPECT_EQ(kit.read("x.hc"), PROGRAM);
  kit.write("p.vextral", SOURCE);
  // A folder in the receipt's place makes the write fail, and no p.hc.seal.vxpart file is left
  // behind.
  fs::create_directories(kit.work + "/p.hc.seal");
  r = kit.run({"seal", "p.vextral"});
  EXPECT_EQ(r.err, "vextral: cannot write p.hc.seal\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kit.read("p.hc"), PROGRAM);
  EXPECT_FALSE(kit.exists("p.hc.seal.vxpart"));
}
