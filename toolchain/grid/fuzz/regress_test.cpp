// Every input the fuzzers ever tripped on, and their seeds, read again: the readers answer a grid
// or an error, never a fault, and every accepted grid writes text that reads back the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fuzz_common.hpp"
#include "v2/grid_builder.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> files_in(const char* sub) {
    std::vector<fs::path> out;
    for (const char* root : {"regress", "seeds"}) {
        fs::path dir = fs::path(VX_GRID_SOURCE_DIR) / "fuzz" / root / sub;
        if (!fs::exists(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    }
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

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

}  // namespace
