/*
 * Tests the file helpers inside a per-process scratch directory. They cover reader choice by
 * ending in any letter case, the error text for each failure, default output names, same-file
 * detection through other spellings and symlinks, and part-file writes that leave the target as it
 * was on failure.
 */
#include "files.hpp"

#include "kelm/kcol.hpp"
#include "kelm/netlist.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace grid_cli {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory named after the process id. Any leftover directory with that
// name is removed first, and the whole directory is removed again afterwards.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vxgrid-files-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the text in binary mode and answers the full path, so the path can be passed straight
    // to the helpers under test.
    std::string put(const std::string& name, const std::string& text) {
        std::string p = (dir_ / name).string();
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string slurp(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    fs::path dir_;
};

TEST_F(Files, LoadPicksTheReaderByEndingInAnyCase) {
    // The expected grid name "kelm_v2" is the name a compiled circuit source gets.
    auto kelm = load_grid_any(put("A.KeLm", "ext a\nout a\n"));
    ASSERT_TRUE(kelm.has_value()) << kelm.error();
    EXPECT_EQ(kelm->name, "kelm_v2");
    // The grid takes its name, "hand", from the header comment line.
    auto kgrid = load_grid_any(put("g.KGRID", "# KELM Grid: hand\n[wires]\n0 w low -\n"));
    ASSERT_TRUE(kgrid.has_value()) << kgrid.error();
    EXPECT_EQ(kgrid->name, "hand");
    // A .kgrid file is never read as circuit source, nor the other way round.
    EXPECT_EQ(load_grid_any(put("x.kgrid", "ext a\n")).error(),
              "kgrid line 1: row outside any section (expected [wires], [switches] or [outputs]): ext a");
    EXPECT_EQ(load_grid_any(put("x.kelm", "[wires]\n")).error(),
              "line 1: unrecognized statement: '[wires]'");
    // Every other ending goes to the netlist reader, and .kcol to the package reader, with their
    // own error texts.
    for (const char* other : {"n.netlist", "noext", "x.kelm.txt"})
        EXPECT_EQ(load_grid_any(put(other, "x")).error(), kelm::netlist::parse("x").error().message()) << other;
    // The mixed-case ".Kcol" ending still reaches the package reader.
    EXPECT_EQ(load_grid_any(put("p.Kcol", "x")).error(), kelm::kcol::deserialize("x").error());
}

TEST_F(Files, LoadReportsUnreadableFiles) {
    std::string missing = (dir_ / "missing.kelm").string();
    EXPECT_EQ(load_grid_any(missing).error(), "cannot read " + missing + ": No such file or directory");
    // A directory path fails with the system's own reason text, wrapped in the same "cannot read"
    // message as a missing file.
    EXPECT_EQ(load_grid_any(dir_.string()).error(), "cannot read " + dir_.string() + ": Is a directory");
    // Byte 0xff never appears in valid UTF-8, so this file is rejected before the compiler ever
    // sees it.
    std::string bad = put("bad.kelm", "ext \xff\n");
    EXPECT_EQ(load_grid_any(bad).error(), "cannot read " + bad + ": the file is not valid UTF-8 text");
}

TEST(DefaultGridOutput, ReplacesTheLastExtension) {
    struct { const char* in; const char* out; } cases[] = {
        {"a.b.kelm", "a.b.kgrid"}, {".c1", ".c1.kgrid"}, {"c1.", "c1.kgrid"}, {"plain", "plain.kgrid"},
        {"dir.x/name", "dir.x/name.kgrid"}, {"dir/.hidden", "dir/.hidden.kgrid"}, {"d/c.NETLIST", "d/c.kgrid"},
    };
    for (auto& c : cases) EXPECT_EQ(default_grid_output(c.in), c.out) << c.in;
}

TEST_F(Files, KeepSourceRefusesTheSameFileUnderAnotherName) {
    std::string in = put("c.kelm", "ext a\n");
    EXPECT_TRUE(keep_source(in, (dir_ / "new.kgrid").string()).has_value());
    // The path reaches the same file through "." and "sub/..", and "sub" is created before the
    // call so the path can resolve.
    std::string other = (dir_ / "." / "sub" / ".." / "c.kelm").string();
    fs::create_directories(dir_ / "sub");
    auto r = keep_source(in, other);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "the output would overwrite the source " + in);
    EXPECT_EQ(r.error().code, 1);
    // stat follows the symlink to the source's inode, so writing to the link is refused as well.
    fs::create_symlink(in, dir_ / "link.kgrid");
    EXPECT_FALSE(keep_source(in, (dir_ / "link.kgrid").string()).has_value());
}

TEST_F(Files, ReplaceFileWritesThroughAPartFile) {
    std::string target = put("out.kgrid", "old");
    // The leftover part file is longer than the new text; the target must still end up exactly
    // "new", with no leftover tail.
    put("out.kgrid.vxpart", "left over from an earlier run, and longer than the new text");
    ASSERT_TRUE(replace_file(target, "new").has_value());
    EXPECT_EQ(slurp(target), "new");
    EXPECT_FALSE(fs::exists(target + ".vxpart"));
    // A folder in the way: the part file goes, the folder stays as it was.
    fs::create_directories(dir_ / "taken" / "inside");
    std::string folder = (dir_ / "taken").string();
    auto r = replace_file(folder, "text");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Is a directory");
    EXPECT_FALSE(fs::exists(folder + ".vxpart"));
    EXPECT_TRUE(fs::is_directory(dir_ / "taken" / "inside"));
    // No folder to write in: nothing is created.
    EXPECT_EQ(replace_file((dir_ / "none" / "x.kgrid").string(), "t").error(), "No such file or directory");
}

}  // namespace
}  // namespace grid_cli
