// Differential test: every row of the truth table, for circuits written both as netlists and as
// circuit sources, must equal what Icarus Verilog computes on the exported model of the same grid.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <unistd.h>

#include "files.hpp"
#include "v2/source_tools.hpp"
#include "verilog_export.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path CIRCUITS = fs::path(VX_GRID_SOURCE_DIR) / "test" / "truth";

// Combination -> the outputs as 0/1 digits, output 0 first, or "DIVERGED".
using Rows = std::map<std::uint64_t, std::string>;

Rows table_rows(const std::string& table, std::size_t n) {
    Rows rows;
    std::istringstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream cells(line);
        std::uint64_t combo = 0;
        std::string cell, values;
        for (std::size_t i = 0; i < std::max<std::size_t>(n, 1) && cells >> cell; ++i)
            if (cell == "1") combo |= std::uint64_t{1} << i;
        while (cells >> cell) values += cell;
        rows[combo] = values.find('?') != std::string::npos ? "DIVERGED" : values;
    }
    return rows;
}

class TruthVsIverilog : public ::testing::TestWithParam<std::string> {};

TEST_P(TruthVsIverilog, EveryRowMatches) {
    if (!grid_test::have_iverilog()) GTEST_SKIP() << "iverilog is not installed (Debian package iverilog)";
    const fs::path circuit = CIRCUITS / GetParam();
    auto grid = grid_cli::load_grid_any(circuit.string());
    ASSERT_TRUE(grid.has_value()) << grid.error();
    const std::size_t n = grid->external_inputs().size();
    const std::string table = v2::tools::truth_table(*grid);
    Rows truth = table_rows(table, n);

    fs::path dir = fs::temp_directory_path() / ("vxgrid-truth-" + std::to_string(::getpid()) + "-" + GetParam());
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto built = grid_test::iverilog_rows(*grid, dir);
    ASSERT_TRUE(built.has_value()) << built.error();
    Rows& model = *built;

    const std::uint64_t combos = std::uint64_t{1} << n;
    ASSERT_EQ(truth.size(), combos) << table;
    ASSERT_EQ(model.size(), combos);
    for (std::uint64_t c = 0; c < combos; ++c) EXPECT_EQ(truth[c], model[c]) << GetParam() << " combination " << c;

    // A circuit source gives the same table through the command as through the library.
    if (circuit.extension() == ".kelm") {
        const char* kit = std::getenv("VX_KIT");
        ASSERT_NE(kit, nullptr);
        std::string cmd = std::string(kit) + "/bin/vextral-grid truth '" + circuit.string() + "' >'" +
                          (dir / "truth.out").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(grid_cli::read_file_bytes((dir / "truth.out").string()).value_or(""), table);
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Circuits, TruthVsIverilog,
                         ::testing::Values("full_adder.netlist", "full_adder.kelm", "mux2.netlist",
                                           "mux2.kelm", "comparator2.netlist", "comparator2.kelm",
                                           "adder2.netlist", "adder2.kelm"),
                         [](const auto& info) {
                             std::string s = info.param;
                             for (char& ch : s) if (ch == '.') ch = '_';
                             return s;
                         });

// The netlist and the circuit source of each pair compute the same function: their tables agree
// row for row (the inputs and outputs are declared in the same order).
TEST(TruthPairs, NetlistAndSourceAgree) {
    for (const char* base : {"full_adder", "mux2", "comparator2", "adder2"}) {
        auto a = grid_cli::load_grid_any((CIRCUITS / (std::string(base) + ".netlist")).string());
        auto b = grid_cli::load_grid_any((CIRCUITS / (std::string(base) + ".kelm")).string());
        ASSERT_TRUE(a && b) << base;
        std::size_t n = a->external_inputs().size();
        EXPECT_EQ(table_rows(v2::tools::truth_table(*a), n), table_rows(v2::tools::truth_table(*b), n)) << base;
    }
    // And the adder adds: inputs a0 a1 b0 b1 cin, outputs s0 s1 cout.
    auto adder = grid_cli::load_grid_any((CIRCUITS / "adder2.netlist").string());
    ASSERT_TRUE(adder.has_value());
    for (const auto& [c, v] : table_rows(v2::tools::truth_table(*adder), 5)) {
        std::uint64_t sum = (c & 3) + ((c >> 2) & 3) + (c >> 4);
        std::string want = {char('0' + (sum & 1)), char('0' + ((sum >> 1) & 1)), char('0' + (sum >> 2))};
        EXPECT_EQ(v, want) << c;
    }
}

}  // namespace
