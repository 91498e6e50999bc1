/*
 * Exercises the file builtins through eval, which renders the result as text (a stop shows as text
 * starting "<stop"), and call_bi, which exposes the return code, exit status and error text. It
 * covers whole-file reads and writes, their refusals and write faults, placeholder paths and the
 * byte order mark, the virtual file table, backslash separators, the streaming sink, the builtins
 * kept from the older toolchain and the WAV header layout. Each test runs in a fresh temporary
 * folder, and teardown removes the folder, unsets the placeholder variables and clears every
 * virtual file, so no test sees another's state.
 */
#include "bi_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "bi_test_util.h"
#include "hc_entry.h"
#include "hc_files.h"

namespace {

// Every test gets its own folder from mkdtemp, so paths built with path() never collide across
// tests.
struct FilesTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the array must be writable rather than a string
    // literal.
    char t[] = "/tmp/hcfilesXXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
  }
  void TearDown() override {
    // The folder name from mkdtemp holds no quote, so single quotes are enough for the shell.
    std::string rm = cat("rm -rf '", dir, "'");
    EXPECT_EQ(system(rm.c_str()), 0);
    // Placeholders read these variables when they are used, so leaving one set would change how
    // later tests resolve their paths.
    for (const char* v : {"HC_TARGET", "HC_OUTPUT", "HC_TEST_INDEX", "HC_LINK_JOB", "HC_LINK_OUTPUT"}) unsetenv(v);
    // g_vfs_hw bounds the slots ever used; each slot still holding a path is cleared so the next
    // test starts with an empty table.
    for (int i = 0; i < g_vfs_hw; i++)
      if (g_vfs[i].path) vfs_clear(g_vfs[i].path);
  }
  std::string path(const char* name) { return cat(dir, "/", name); }
  // Reads the whole file as bytes; a missing file yields an empty string rather than a failure.
  static std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void spit(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
};

TEST_F(FilesTest, WriteFileBodiesAndParentFolders) {
  std::string p = path("a/b/c.txt");
  // Each list element becomes one line: "two\n" already ends in a newline and gets no second one,
  // and the number 3 writes an empty line, so 4+4+1+1 gives 10 bytes.
  EXPECT_EQ(eval("write_file", {p, list_of({"one", "two\n", 3, ""})}), "10");
  EXPECT_EQ(slurp(p), "one\ntwo\n\n\n");
  // A string body is written as it is, with no newline added.
  EXPECT_EQ(eval("write_file", {p, "raw"}), "3");
  EXPECT_EQ(slurp(p), "raw");
  // A body that is neither a list nor a string empties the file and answers 0 bytes.
  EXPECT_EQ(eval("write_file", {p, 5}), "0");
  EXPECT_EQ(slurp(p), "");
  // The body is written to a ".vxpart" file beside the target and then moved over it.
  EXPECT_NE(access(cat(p, ".vxpart").c_str(), F_OK), 0);  // the part file was moved into place
  ASSERT_EQ(chmod(p.c_str(), 0750), 0);
  EXPECT_EQ(eval("write_file", {p, "again"}), "5");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);  // a rewritten file keeps its mode
  EXPECT_EQ(eval("read_file", {p}), "\"again\"");
  EXPECT_EQ(eval("file_exists", {p}), "1");
  EXPECT_EQ(eval("file_exists", {path("nope")}), "0");
  EXPECT_EQ(eval("file_exists", {dir}), "0");
  // A non-string path answers 0 instead of faulting, unlike read_file and write_file.
  EXPECT_EQ(eval("file_exists", {7}), "0");
}

TEST_F(FilesTest, Refusals) {
  BiCall r = call_bi("read_file", {3});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hc_exec: read_file wants a string\n");
  r = call_bi("read_file", {path("missing")});
  EXPECT_EQ(r.err, cat("hc_exec: read_file: cannot open '", path("missing"), "'\n"));
  r = call_bi("write_file", {1, "x"});
  EXPECT_EQ(r.err, "hc_exec: write_file wants a path string\n");
  spit(path("plain"), "x");
  // The parent "plain" is a regular file, so no folder can be made under it.
  r = call_bi("write_file", {path("plain/under"), "x"});
  EXPECT_EQ(r.err, cat("hc_exec: write_file: cannot create '", path("plain/under"), "'\n"));
  r = call_bi("write_file", {"", "x"});
  EXPECT_EQ(r.err, "hc_exec: write_file: cannot create ''\n");
  r = call_bi("write_file", {path("newdir/"), "x"});
  EXPECT_EQ(r.err, cat("hc_exec: write_file: cannot create '", path("newdir/"), "'\n"));
  r = call_bi("write_file", {dir, "x"});
  EXPECT_EQ(r.err, cat("hc_exec: write_file: cannot create '", dir, "'\n"));
}

// A write that fails on the way (a full device) is a fault, never a success.
TEST_F(FilesTest, FailedWritesAreFaults) {
  // Writes to /dev/full fail with no space left, which is how a full device is produced here.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  BiCall r = call_bi("write_file", {"/dev/full", "x"});
  EXPECT_EQ(r.rc, HC_STOP);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "hc_exec: write_file: cannot write '/dev/full'\n");
  r = call_bi("write_wav", {"/dev/full", list_of({0.5})});
  EXPECT_EQ(r.err, "hc_exec: write_wav: cannot write '/dev/full'\n");
  // Opening succeeds; only the first sink_line write fails.
  EXPECT_EQ(eval("sink_open", {"/dev/full"}), "1");
  r = call_bi("sink_line", {"x"});
  EXPECT_EQ(r.err, "hc_exec: sink_line: cannot write '/dev/full'\n");
  // Nothing reached the device, so the sink's byte total is still 0.
  EXPECT_EQ(eval("sink_close", {0}), "0");
}

TEST_F(FilesTest, PlaceholdersAndByteOrderMark) {
  std::string src = path("src.txt");
  // The first three bytes are the UTF-8 byte order mark.
  spit(src, "\xEF\xBB\xBFhi");
  setenv("HC_TARGET", src.c_str(), 1);
  // Read through a placeholder, the mark is dropped; read by its real path below, it is kept and
  // shown as escapes.
  EXPECT_EQ(eval("read_file", {"__TARGET_PATH__"}), "\"hi\"");
  EXPECT_EQ(eval("read_file", {src}), "\"\\xef\\xbb\\xbfhi\"");
  EXPECT_EQ(eval("read_bytes", {"__TARGET_PATH__"}), "[104, 105]");
  setenv("HC_OUTPUT", path("out/o.hc").c_str(), 1);
  // The placeholder followed by ".names" resolves to the output path plus that suffix, and the
  // missing "out" folder is made.
  EXPECT_EQ(eval("write_file", {"__OUTPUT_PATH__.names", "t1\n"}), "3");
  EXPECT_EQ(slurp(path("out/o.hc.names")), "t1\n");
  EXPECT_STREQ(hc_host_path("__OUTPUT_PATH__"), path("out/o.hc").c_str());
  // Followed directly by "x", the text is not taken for the placeholder and comes back unchanged.
  EXPECT_STREQ(hc_host_path("__OUTPUT_PATH__x"), "__OUTPUT_PATH__x");
  EXPECT_STREQ(hc_host_path("__LINK_JOB__"), "__LINK_JOB__");
  setenv("HC_LINK_JOB", "/j", 1);
  EXPECT_STREQ(hc_host_path("__LINK_JOB__"), "/j");
  // With HC_TEST_INDEX unset, the placeholder stays literal and the error names it as given.
  BiCall r = call_bi("read_file", {"__TEST_INDEX__"});
  EXPECT_EQ(r.err, "hc_exec: read_file: cannot open '__TEST_INDEX__'\n");
  // The artifact reader of the floor's entry is the same reader.
  size_t n = 0;
  // The buffer comes from malloc, so the caller frees it; it also drops the byte order mark.
  char* p = hc_read_file("__TARGET_PATH__", &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, n), "hi");
  free(p);
}

TEST_F(FilesTest, VirtualFilesStandInFront) {
  std::string p = path("v.txt");
  EXPECT_EQ(eval("vfs_put", {p, ""}), "1");
  // A path held in the virtual table takes the write, so "a\nb\n" (4 bytes) lands there and not on
  // disk.
  EXPECT_EQ(eval("write_file", {p, list_of({"a", "b"})}), "4");
  EXPECT_NE(access(p.c_str(), F_OK), 0);  // the host never sees it
  EXPECT_EQ(eval("vfs_get", {p}), "\"a\\x0ab\\x0a\"");
  EXPECT_EQ(eval("read_file", {p}), "\"a\\x0ab\\x0a\"");
  EXPECT_EQ(eval("file_exists", {p}), "1");
  EXPECT_EQ(eval("vfs_has", {p}), "1");
  EXPECT_EQ(eval("vfs_clear", {p}), "1");
  EXPECT_EQ(eval("vfs_clear", {p}), "0");
  EXPECT_EQ(eval("vfs_has", {p}), "0");
  EXPECT_EQ(eval("vfs_get", {p}), "\"\"");
  // Content that is not a string is refused with 0 rather than a fault.
  EXPECT_EQ(eval("vfs_put", {p, 3}), "0");
  EXPECT_EQ(eval("out_capture", {1}), "0");
  // Nothing was printed while capturing, so the capture is empty.
  EXPECT_EQ(eval("out_take", {}), "\"\"");
  // The table holds 256 paths; a cleared slot is used again.
  for (int i = 0; i < VFS_MAX; i++) EXPECT_EQ(eval("vfs_put", {cat("v", std::to_string(i)), "x"}), "1");
  EXPECT_EQ(eval("vfs_put", {"one more", "x"}), "0");
  // Replacing a path already in the table still works when the table is full.
  EXPECT_EQ(eval("vfs_put", {"v3", "changed"}), "1");
  EXPECT_EQ(eval("vfs_clear", {"v7"}), "1");
  EXPECT_EQ(eval("vfs_put", {"one more", "x"}), "1");
  // The slot freed by clearing "v7" is the only free one, and the next put takes it.
  EXPECT_EQ(vfs_find("one more"), 7);
}

// A backslash separates folders as "/" does: in paths the program gives, in placeholder values,
// when folders are made, for virtual files and for the sink.
TEST_F(FilesTest, BackslashSeparatesFolders) {
  // Both separators are honoured while the parent folders are made.
  EXPECT_EQ(eval("write_file", {cat(dir, "\\nd\\sub/y.txt"), "x"}), "1");
  EXPECT_EQ(slurp(path("nd/sub/y.txt")), "x");
  // No folder whose name contains a literal backslash was created.
  EXPECT_NE(access(path("nd\\sub").c_str(), F_OK), 0);
  EXPECT_EQ(eval("read_file", {cat(dir, "/nd\\sub\\y.txt")}), "\"x\"");
  EXPECT_EQ(eval("file_exists", {cat(dir, "\\nd/sub\\y.txt")}), "1");
  // Backslashes inside the placeholder's value are handled the same way.
  setenv("HC_OUTPUT", cat(dir, "\\out\\o.hc").c_str(), 1);
  EXPECT_EQ(eval("write_file", {"__OUTPUT_PATH__", "hc"}), "2");
  EXPECT_EQ(eval("write_file", {"__OUTPUT_PATH__.names", "t1"}), "2");
  EXPECT_EQ(slurp(path("out/o.hc")), "hc");
  EXPECT_EQ(slurp(path("out/o.hc.names")), "t1");
  // One virtual file, however its folders are separated.
  EXPECT_EQ(eval("vfs_put", {"job\\a.txt", "1"}), "1");
  EXPECT_EQ(eval("vfs_get", {"job/a.txt"}), "\"1\"");
  EXPECT_EQ(eval("write_file", {"job/a.txt", "2"}), "1");
  EXPECT_EQ(eval("read_file", {"job\\a.txt"}), "\"2\"");
  EXPECT_EQ(eval("vfs_put", {"job/a.txt", "3"}), "1");
  // Both spellings resolve to a single slot.
  EXPECT_EQ(vfs_find("job\\a.txt"), vfs_find("job/a.txt"));
  EXPECT_EQ(eval("vfs_clear", {"job/a.txt"}), "1");
  EXPECT_EQ(eval("vfs_has", {"job\\a.txt"}), "0");
  // The "nd" folder already exists from the first write; sink_open makes no folders.
  EXPECT_EQ(eval("sink_open", {cat(dir, "\\nd\\s.txt")}), "1");
  EXPECT_EQ(eval("sink_line", {"ab"}), "3");
  EXPECT_EQ(eval("sink_close", {0}), "3");
  EXPECT_EQ(slurp(path("nd/s.txt")), "ab\n");
}

TEST_F(FilesTest, Sink) {
  std::string p = path("s.txt");
  // sink_line before any sink_open stops with status 2.
  EXPECT_EQ(eval("sink_line", {"x"}).substr(0, 7), "<stop 2");
  EXPECT_EQ(eval("sink_open", {p}), "1");
  EXPECT_EQ(eval("sink_line", {"ab"}), "3");
  // 0.1 is written with 17 significant digits: 20 bytes with its newline, so the running total is
  // 3 + 20 = 23.
  EXPECT_EQ(eval("sink_line", {0.1}), "23");
  // Each line is on disk as soon as sink_line returns, before any close.
  EXPECT_EQ(slurp(p), "ab\n0.10000000000000001\n");  // on disk at once
  EXPECT_EQ(eval("sink_open", {p}), "1");              // the same path keeps appending
  // An empty list is written as the line "0", adding 2 bytes to reach 25.
  EXPECT_EQ(eval("sink_line", {list_of({})}), "25");
  EXPECT_EQ(eval("sink_close", {0}), "25");
  // A second close still answers the last total.
  EXPECT_EQ(eval("sink_close", {0}), "25");
  EXPECT_EQ(slurp(p), "ab\n0.10000000000000001\n0\n");
  // Unlike write_file, sink_open does not create missing parent folders.
  BiCall r = call_bi("sink_open", {path("no/such/dir/s")});
  EXPECT_EQ(r.err, cat("hc_exec: sink_open: cannot create '", path("no/such/dir/s"), "'\n"));
  EXPECT_EQ(call_bi("sink_open", {2}).err, "hc_exec: sink_open wants a path string\n");
}

TEST_F(FilesTest, OlderToolchainBuiltins) {
  EXPECT_EQ(eval("nn_gelu", {0}), "0");
  // This value matches the tanh approximation of GELU, not the erf form (about 0.84134).
  EXPECT_EQ(eval("nn_gelu", {1}), "0.8411919906082768");
  EXPECT_EQ(eval("nn_softmax", {list_of({0, 0})}), "[0.5, 0.5]");
  // The first of two equal maxima wins, and the NaN never does.
  EXPECT_EQ(eval("nn_argmax", {list_of({1, 3, 3, std::nan("")})}), "1");
  EXPECT_EQ(eval("nn_argmax", {list_of({})}), "0");
  // Each row pairs with the vector only up to the shorter length: [1,2,3]·[1,1] = 3 and [4]·[1,1]
  // = 4.
  EXPECT_EQ(eval("nn_matvec", {list_of({list_of({1, 2, 3}), list_of({4})}), list_of({1, 1})}), "[3, 4]");
  // The output is only as long as the shortest list; with mean 2 and variance 1, (1 - 2)/sqrt(1 +
  // 1e-5) gives this value.
  EXPECT_EQ(eval("nn_layernorm", {list_of({1, 3}), list_of({1, 1}), list_of({0})}), "[-0.9999950000374997]");
  EXPECT_EQ(eval("step_divide", {1, 4}), "0.25");
  // Division by zero gives a small value, not infinity; its sign follows the dividend and the
  // zero's own sign, and 0/0 gives 0.
  EXPECT_EQ(eval("step_divide", {1, 0}), "0.09999999999999999");
  EXPECT_EQ(eval("step_divide", {-1, 0}), "-0.09999999999999999");
  EXPECT_EQ(eval("step_divide", {1, -0.0}), "-0.09999999999999999");
  EXPECT_EQ(eval("step_divide", {0, 0}), "0");
  struct Refusal {
    const char* name;
    std::vector<Arg> args;
    const char* why;
  } refusals[] = {
      {"nn_gelu", {"x"}, "nn_gelu expects a number"},
      {"nn_softmax", {list_of({1, "x"})}, "nn_softmax expects a list of numbers"},
      {"nn_argmax", {3}, "nn_argmax expects a list of numbers"},
      {"nn_matvec", {list_of({1}), list_of({1})}, "nn_matvec expects a list of rows"},
      {"nn_matvec", {list_of({list_of({1})}), 1}, "nn_matvec expects a numeric vector"},
      {"nn_matvec", {list_of({list_of({"a"})}), list_of({1})}, "nn_matvec expects numeric rows"},
      {"nn_layernorm", {list_of({1}), list_of({1}), 1}, "nn_layernorm expects three lists of numbers"},
      {"step_divide", {1, "2"}, "step_divide expects numbers"},
      {"read_bytes", {1}, "read_bytes expects a file name"},
      {"read_bytes", {"/no/such/file"}, "read_bytes: cannot open '/no/such/file'"},
      {"write_wav", {1, list_of({})}, "write_wav expects a file name"},
      {"write_wav", {"w.wav", 1}, "write_wav expects a list of samples"},
      {"write_wav", {"/proc/nope/w.wav", list_of({})}, "write_wav: cannot create '/proc/nope/w.wav'"},
  };
  // Every refusal stops the run with status 2 and prints its reason after "hc_exec: ".
  for (Refusal& r : refusals) {
    BiCall c = call_bi(r.name, std::move(r.args));
    EXPECT_EQ(c.rc, HC_STOP) << r.why;
    EXPECT_EQ(c.status, 2) << r.why;
    EXPECT_EQ(c.err, cat("hc_exec: ", r.why, "\n"));
  }
  // now_ms is wall-clock time in whole milliseconds since the epoch, hence far above 1.7e12.
  double now = std::stod(eval("now_ms", {}));
  EXPECT_GT(now, 1.7e12);
  EXPECT_EQ(now, std::floor(now));
}

TEST_F(FilesTest, WavLayout) {
  std::string p = path("w/x.wav");
  // The non-number "x" is written as a 0.0 sample; the builtin answers 1 on success.
  EXPECT_EQ(eval("write_wav", {p, list_of({0.5, "x", -1})}), "1");
  std::string w = slurp(p);
  // A 44-byte header plus three 4-byte samples makes 56 bytes.
  ASSERT_EQ(w.size(), 56u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(w.substr(36, 4), "data");
  auto u32 = [&](size_t at) {
    return (uint32_t)(uint8_t)w[at] | (uint32_t)(uint8_t)w[at + 1] << 8 | (uint32_t)(uint8_t)w[at + 2] << 16 |
           (uint32_t)(uint8_t)w[at + 3] << 24;
  };
  // The RIFF size counts everything after its first 8 bytes: 56 - 8 = 48.
  EXPECT_EQ(u32(4), 48u);
  EXPECT_EQ(u32(16), 16u);
  // Format 3 (IEEE float) in the low half, 1 channel in the high half.
  EXPECT_EQ(u32(20), 3u | 1u << 16);
  EXPECT_EQ(u32(24), 48000u);
  // The byte rate is 48000 samples a second times 4 bytes each.
  EXPECT_EQ(u32(28), 192000u);
  // Block align 4 in the low half, 32 bits per sample in the high half.
  EXPECT_EQ(u32(32), 4u | 32u << 16);
  // The data chunk holds 3 samples of 4 bytes each.
  EXPECT_EQ(u32(40), 12u);
  // The samples are stored as little-endian 32-bit floats: 0.5, then 0 for "x", then -1.
  EXPECT_EQ(u32(44), 0x3F000000u);
  EXPECT_EQ(u32(48), 0u);
  EXPECT_EQ(u32(52), 0xBF800000u);
}

}  // namespace
