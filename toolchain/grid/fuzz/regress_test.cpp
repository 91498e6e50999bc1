// Every input the fuzzers ever tripped on, and their seeds, read again: the readers answer a grid
// or an error, never a fault, and every accepted grid writes text that reads back the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "files.hpp"
#include "fuzz_common.hpp"
#include "v2/grid_builder.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const char* sub) { return grid_fuzz::kept_inputs(VX_GRID_SOURCE_DIR, sub); }

std::string slurp(const fs::path& p) { return grid_cli::read_file_bytes(p.string()).value_or(""); }

TEST(FuzzRegress, CircuitSources) {
    for (const fs::path& p : files_in("kelm")) {
        auto g = v2::compile(slurp(p), v2::BuildLimits{20000, 50000, 64});
        if (g) {
            EXPECT_TRUE(grid_fuzz::check_grid(*g)) << p;
        }
    }
}

TEST(FuzzRegress, CompiledGrids) {
    for (const fs::path& p : files_in("kgrid")) {
        auto g = v2::deserialize_grid(slurp(p));
        if (g) {
            EXPECT_TRUE(grid_fuzz::check_grid(*g)) << p;
        }
    }
}

// A short, bounded mutation run over the seeds, so every test run, the sanitizer build's too, feeds
// the readers some malformed input; the long runs are done by hand with libFuzzer (build.sh).
std::string mutate(std::string s, std::mt19937& rng) {
    const char* tokens[] = {"\t", "\n", " to ", " when ", " but ", " and ", "(", ")", "#", "=",
                            "tool t(a) to b\n", "t(x) to y\n", "    ", "sw:", "replay:", "ext:", ",",
                            "[wires]\n", "[switches]\n", "[outputs]\n", "-", "18446744073709551616"};
    for (int edits = 1 + rng() % 4; edits > 0; --edits) {
        std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 4) {
            case 0: s.insert(at, tokens[rng() % std::size(tokens)]); break;
            case 1: if (at < s.size()) s.erase(at, 1 + rng() % 8); break;
            case 2: if (at < s.size()) s[at] = static_cast<char>(rng()); break;
            default: {  // repeat a piece
                std::size_t len = rng() % 64;
                std::string piece = s.substr(at, len);
                s.insert(at, piece);
            }
        }
    }
    return s;
}

TEST(FuzzSmoke, MutatedSeedsNeverFault) {
    std::mt19937 rng(7);
    auto kelm = files_in("kelm"), kgrid = files_in("kgrid");
    for (int i = 0; i < 1000; ++i) {
        const auto& seeds = i % 2 ? kelm : kgrid;
        std::string text = mutate(slurp(seeds[rng() % seeds.size()]), rng);
        // Either reader on either kind of text: circuit sources read as grids and the reverse.
        auto a = v2::compile(text, v2::BuildLimits{20000, 50000, 64});
        if (a) {
            EXPECT_TRUE(grid_fuzz::check_grid(*a)) << text;
        }
        auto b = v2::deserialize_grid(text);
        if (b) {
            EXPECT_TRUE(grid_fuzz::check_grid(*b)) << text;
        }
    }
}

}  // namespace
