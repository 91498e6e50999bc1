// Project files, package folders and declaration lines, read the way the driver reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "project.h"

namespace fs = std::filesystem;

// Scans the whole text once and collects each entry of the named section as "key=value", in order.
// value is static, so a PATHMAX buffer stays out of each call's frame.
static std::vector<std::string> entries(const std::string& text, const char* section) {
  TomlScan s;
  toml_start(&s, text.data(), text.size());
  char key[NAME_LIMIT];
  static char value[PATHMAX];
  std::vector<std::string> out;
  while (toml_next(&s, section, key, value)) out.push_back(std::string(key) + "=" + value);
  return out;
}

// Shows the reader's rules. Entries before any header belong to section "", and a repeated key
// yields every occurrence. Blanks around a key are dropped, as are words after the closing quote.
// Lines with no key, no closing quote or no '=' give nothing.
TEST(Toml, SectionsKeysAndValues) {
  const std::string text =
      "name = \"demo\"\nversion = \"0.1.0\"\n\n[project]\nentry = \"a.vextral\"\n"
      "  entry\t = \"b.vextral\" trailing words\n[ deps ]\nx = \"no\"\n[deps\nx = \"yes\"\n"
      "# y = \"read\"\nnot an entry\nz = \"unclosed\n=\"empty key\"\n[deps] after\nw = \"a\\\"b\"\n";
  EXPECT_EQ(entries(text, ""), (std::vector<std::string>{"name=demo", "version=0.1.0"}));
  EXPECT_EQ(entries(text, "project"),
            (std::vector<std::string>{"entry=a.vextral", "entry=b.vextral"}));
  // "[ deps ]" names a section with blanks; "[deps" without its bracket is deps; no comments.
  EXPECT_EQ(entries(text, " deps "), (std::vector<std::string>{"x=no"}));
  // A backslash escapes nothing: the value of w ends at the quote after it, giving "a\". The line
  // "[deps] after" still leaves w in deps.
  EXPECT_EQ(entries(text, "deps"),
            (std::vector<std::string>{"x=yes", "# y=read", "w=a\\"}));
}

// A key of NAME_LIMIT - 1 bytes is the longest kept, and a key one byte longer drops its entry
// instead of being cut. Likewise a value of PATHMAX bytes drops its line.
TEST(Toml, LongLinesAndKeys) {
  std::string text = "[deps]\n";
  text += std::string(NAME_LIMIT - 1, 'k');
  text += " = \"ok\"\n";
  text += std::string(NAME_LIMIT, 'k');
  text += " = \"too long a key\"\na = \"";
  text += std::string(4089, 'v');
  text += "\"\nb = \"";
  text += std::string(PATHMAX, 'v');
  text += "\"\n";
  std::vector<std::string> got = entries(text, "deps");
  ASSERT_EQ(got.size(), 2u) << got[0];  // the 4096-byte line is ignored
  EXPECT_EQ(got[0], std::string(NAME_LIMIT - 1, 'k') + "=ok");
  EXPECT_EQ(got[1], "a=" + std::string(4089, 'v'));
}

// Shows what next_declaration accepts. A leading byte-order mark, on the first line or a later
// one, is skipped, as are leading blanks and tabs. The keyword must stand alone at the start of a
// line and be followed by a name. The name ends at ';' or a blank. A 200-byte name on the last,
// unterminated line is cut to NAME_LIMIT - 1 bytes.
TEST(Declarations, WhatCountsAsALine) {
  const std::string text =
      "\xEF\xBB\xBFimport first;\n\t  import\tsecond\n// import commented\nimports third\nimport\n"
      "import ;\nx import no\n   import fourth_4; trailing\n\xEF\xBB\xBF  import fifth\nimport " +
      std::string(200, 'n');
  size_t at = 0;
  char name[NAME_LIMIT];
  std::vector<std::string> got;
  while (next_declaration(text.data(), text.size(), &at, "import", name)) got.push_back(name);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "fourth_4", "fifth",
                                           std::string(NAME_LIMIT - 1, 'n')}));
}

// A scratch folder under /tmp, created by mkdtemp and removed with everything in it when the Tree
// is destroyed.
struct Tree {
  std::string root;
  Tree() {
    char tmpl[] = "/tmp/vxproj-XXXXXX";
    root = mkdtemp(tmpl);
  }
  ~Tree() { fs::remove_all(root); }
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((fs::path(root) / rel).parent_path());
    std::ofstream(fs::path(root) / rel) << text;
  }
  std::vector<std::string> packages(const std::string& rel, bool* remote = nullptr) const {
    // Static because it holds MOD_LIMIT paths; n and remote are reset on each call since the
    // object outlives it.
    static Packages p;
    p.n = 0;
    p.remote = false;
    read_packages(&p, (root + "/" + rel).c_str(), 0);
    std::vector<std::string> out;
    for (int i = 0; i < p.n; i++) out.push_back(fs::relative(p.dir[i], root).string());
    if (remote) *remote = p.remote;
    return out;
  }
};

TEST(Packages, NestedFilesSpellingsAndAddresses) {
  Tree t;
  t.write("app/Vextral.toml",
          "name = \"app\"\n[deps]\nstd = \"../std\"\none = \"../one\"\nagain = \"../app/../one\"\n"
          "gone = \"../nowhere\"\nnet = \"https://example.com/x\"\ngit = \"../x.GIT\"\ntwo = \"" +
              t.root + "/two\"\n");
  t.write("one/Vextral.toml", "name = \"three\"\nversion = \"../three\"\n[deps]\nthree = \"../three\"\n");
  t.write("two/m.vextral", "");
  t.write("three/m.vextral", "");
  t.write("std/m.vextral", "");
  t.write("x.GIT/m.vextral", "");
  bool remote = false;
  // Order shows depth-first reading: one's own file adds three before two is reached. "again"
  // resolves to one and is not repeated, and the missing folder is skipped. std, the https entry
  // and the .GIT entry are not listed, and one's top-section lines are not read as deps.
  EXPECT_EQ(t.packages("app", &remote), (std::vector<std::string>{"one", "three", "two"}));
  EXPECT_TRUE(remote);
}

// A chain d0 to d12, each folder's file naming the next. d0 is read at depth 0 and d8 at depth 8,
// which adds d9, and d9's file is not read, so d1 to d9 give 9 folders.
TEST(Packages, ProjectFilesAreReadDownToDepthEight) {
  Tree t;
  for (int i = 0; i < 12; i++) {
    std::string dir = "d", next = "[deps]\nnext = \"../d";
    dir += std::to_string(i);
    dir += "/Vextral.toml";
    next += std::to_string(i + 1);
    next += "\"\n";
    t.write(dir, next);
  }
  t.write("d12/x", "");
  std::vector<std::string> got = t.packages("d0");
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got.back(), "d9");
}

TEST(Packages, TheLastEntryOfTheProjectSectionWins) {
  Tree t;
  t.write("Vextral.toml",
          "name = \"p\"\nentry = \"top.vextral\"\n[project]\nentry = \"a.vextral\"\n"
          "entry = \"src/b.vextral\"\n[other]\nentry = \"c.vextral\"\n");
  fs::path back = fs::current_path();
  // project_entry reads the file in the current folder, so the test moves there and moves back at
  // the end.
  fs::current_path(t.root);
  char out[PATHMAX] = "";
  // Only the [project] section counts, and its last entry wins over the first; the top-level and
  // [other] entries are ignored.
  EXPECT_EQ(project_entry(out), 1);
  EXPECT_STREQ(out, "src/b.vextral");
  t.write("Vextral.toml", "[project]\nname = \"no entry\"\n");
  EXPECT_EQ(project_entry(out), 0);
  fs::remove(fs::path(t.root) / "Vextral.toml");
  EXPECT_EQ(project_entry(out), 0);
  fs::current_path(back);
}

// The project file that governs an entry is the nearest one from the entry's folder upward, as
// `new` lays a project out (the entry in src/, the project file above it).
TEST(Packages, TheNearestProjectFileAboveTheEntryGoverns) {
  Tree t;
  t.write("p/Vextral.toml", "[deps]\n");
  t.write("p/src/main.vextral", "");
  t.write("p/src/deeper/inner/x.vextral", "");
  t.write("p/src/deeper/Vextral.toml", "");
  t.write("alone/y.vextral", "");
  char out[PATHMAX];
  // A project file given as the file itself yields its own folder, and a nearer project file
  // inside src/deeper governs files below it.
  for (auto [file, want] : std::vector<std::pair<std::string, std::string>>{
           {"p/src/main.vextral", "p"},
           {"p/Vextral.toml", "p"},
           {"p/src/deeper/inner/x.vextral", "p/src/deeper"}}) {
    project_folder(out, (t.root + "/" + file).c_str());
    EXPECT_EQ(std::string(out), t.root + "/" + want) << file;
  }
  // Without a project file anywhere above (the scratch folder's parents may hold one), the search
  // gives the folder it stopped in, which is never one below the entry's.
  project_folder(out, (t.root + "/alone/y.vextral").c_str());
  // rfind at position 0 tests for a prefix: out plus "/" must begin root/alone/, so out is alone
  // or one of its parents.
  EXPECT_EQ((t.root + "/alone/").rfind(std::string(out) + "/", 0), 0u) << out;
}

// A bounded smoke run: random texts made of the bytes that matter to the readers never read
// outside the text, and every key and name they give fits its buffer.
TEST(Toml, RandomTextsStayInBounds) {
  // The alphabet holds the bytes the readers act on, including the byte-order mark and the letters
  // of both keywords, so random texts reach headers, quotes and declarations.
  const char alphabet[] = "[]=\" \t\n\r#ab_9\xEF\xBB\xBF" "importcircuit";
  unsigned seed = 12345;
  // A linear congruential step; the comma operator stores the new seed, then yields its bits 16 to
  // 30.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 2000; round++) {
    std::string text;
    // The first 1900 rounds use texts under 200 bytes, and the last 100 reach up to 8999 bytes so
    // lines can outgrow the buffers.
    size_t n = next() % (round < 1900 ? 200 : 9000);
    // sizeof alphabet - 1 leaves out the terminating NUL.
    for (size_t i = 0; i < n; i++) text += alphabet[next() % (sizeof alphabet - 1)];
    for (const char* section : {"", "deps", "a"}) {
      TomlScan s;
      toml_start(&s, text.data(), text.size());
      char key[NAME_LIMIT];
      static char value[PATHMAX];
      while (toml_next(&s, section, key, value)) {
        // No key is ever empty or as long as NAME_LIMIT.
        ASSERT_LT(strlen(key), size_t(NAME_LIMIT));
        ASSERT_GT(strlen(key), 0u);
      }
    }
    for (const char* keyword : {"import", "circuit"}) {
      size_t at = 0;
      char name[NAME_LIMIT];
      while (next_declaration(text.data(), text.size(), &at, keyword, name)) {
        ASSERT_LE(at, text.size());
        ASSERT_GT(strlen(name), 0u);
      }
    }
  }
}
