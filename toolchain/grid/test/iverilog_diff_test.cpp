// Differential test: every row that `vextral-grid wire` prints for a circuit must equal what
// Icarus Verilog computes on the circuit's exported model. The two share nothing but the compiled
// grid: the engine sweeps its flat plan, Icarus clocks the Verilog registers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <unistd.h>

#include "files.hpp"
#include "kelm/simulator.hpp"
#include "verilog_export.hpp"

namespace {

namespace fs = std::filesystem;

// VX_GRID_SOURCE_DIR must be defined at compile time, since the circuit files are found under it.
const fs::path CIRCUITS = fs::path(VX_GRID_SOURCE_DIR) / "test" / "circuits";

// Combination number -> the outputs as a string of 0/1, or "DIVERGED".
using Rows = std::map<std::uint64_t, std::string>;

// "  [1 0 1] → a=1  b=0" or "  [1 0 1] → DIVERGED after 1000 iterations".
void parse_wire_rows(const std::string& text, Rows& rows) {
    // Only lines starting with two blanks and '[' are rows. Each '0' or '1' before ']' is one
    // input, and the first digit is bit 0, so "[1 0 1]" becomes combination 5. Rows are keyed by
    // combination, so a repeated combination keeps its last line.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("  [")) continue;
        std::size_t close = line.find(']');
        std::uint64_t combo = 0, bit = 0;
        for (std::size_t i = 3; i < close; ++i) {
            if (line[i] == '1') combo |= std::uint64_t{1} << bit;
            if (line[i] == '0' || line[i] == '1') ++bit;
        }
        std::string rest = line.substr(close + 1);
        if (rest.find("DIVERGED") != std::string::npos) {
            rows[combo] = "DIVERGED";
            continue;
        }
        std::string values;
        // Takes the character after each '=' as one output, so "a=1  b=0" gives "10".
        for (std::size_t eq = rest.find('='); eq != std::string::npos; eq = rest.find('=', eq + 1))
            values += rest[eq + 1];
        rows[combo] = values;
    }
}

class IverilogDiff : public ::testing::TestWithParam<std::string> {};

// Skips when iverilog is absent and fails when VX_KIT is unset. The scratch folder is named by
// process id and circuit so concurrent runs do not share it. It is cleared first so stale output
// cannot be read.
TEST_P(IverilogDiff, WireRowsMatchTheExportedModel) {
    if (!grid_test::have_iverilog()) GTEST_SKIP() << "iverilog is not installed (Debian package iverilog)";
    const char* kit = std::getenv("VX_KIT");
    ASSERT_NE(kit, nullptr) << "VX_KIT names the kit folder";
    fs::path circuit = CIRCUITS / GetParam();
    fs::path dir = fs::temp_directory_path() / ("vxgrid-iverilog-" + std::to_string(::getpid()) + "-" + GetParam());
    fs::remove_all(dir);
    fs::create_directories(dir);

    std::string engine = std::string(kit) + "/bin/vextral-grid";
    // Paths are single-quoted for the shell. Both streams are captured to files, and the command
    // must exit with 0.
    std::string cmd = engine + " wire '" + circuit.string() + "' >'" + (dir / "wire.out").string() +
                      "' 2>'" + (dir / "wire.err").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Rows engine_rows;
    // Rows from both captured streams are merged into one map.
    for (const char* printed : {"wire.out", "wire.err"})
        parse_wire_rows(grid_cli::read_file_bytes((dir / printed).string()).value_or(""), engine_rows);

    // The same file is loaded here, independently of the command, to build the Verilog model.
    auto grid = grid_cli::load_grid_any(circuit.string());
    ASSERT_TRUE(grid.has_value()) << grid.error();
    auto model = grid_test::iverilog_rows(*grid, dir);
    ASSERT_TRUE(model.has_value()) << model.error();
    Rows& model_rows = *model;

    // Both sides must give exactly one row for each of the 2^n combinations before the rows are
    // compared one by one.
    std::uint64_t combos = std::uint64_t{1} << grid->external_inputs().size();
    ASSERT_EQ(engine_rows.size(), combos);
    ASSERT_EQ(model_rows.size(), combos);
    for (std::uint64_t c = 0; c < combos; ++c)
        EXPECT_EQ(engine_rows[c], model_rows[c]) << GetParam() << " combination " << c;
    // Reached only if no ASSERT failed, so after a failed assertion the scratch folder is left in
    // place.
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Circuits, IverilogDiff,
                         ::testing::Values("half_adder.kelm", "adder4.kelm", "mux4.kelm", "alu2.kelm",
                                           "latch.kelm", "mixed.kgrid", "delays.kgrid"),
                         [](const auto& info) {
                             // Test parameter names may hold only letters, digits and underscores,
                             // so each '.' becomes '_'.
                             std::string n = info.param;
                             for (char& ch : n) if (ch == '.') ch = '_';
                             return n;
                         });

// The same circuits compute what they are written for, settled by the engine's library.
std::uint64_t settle_bits(const kelm::Grid& g, std::uint64_t combo) {
    // Works on a clone, so repeated calls do not share run state. Input i is set from bit i of
    // `combo`, and output i becomes bit i of the result. A run that fails to settle fails the
    // expectation and yields 0.
    kelm::Grid copy = g.clone();
    auto inputs = copy.external_inputs();
    std::vector<std::pair<std::string, bool>> set;
    for (std::size_t i = 0; i < inputs.size(); ++i) set.emplace_back(inputs[i], (combo >> i) & 1);
    auto r = kelm::simulator::run(copy, set);
    EXPECT_TRUE(r.has_value());
    std::uint64_t bits = 0;
    for (std::size_t i = 0; r && i < r->size(); ++i) bits |= std::uint64_t((*r)[i].second) << i;
    return bits;
}

TEST(Circuits, ComputeWhatTheyAreWrittenFor) {
    auto adder = grid_cli::load_grid_any((CIRCUITS / "adder4.kelm").string());
    ASSERT_TRUE(adder.has_value()) << adder.error();
    for (std::uint64_t c = 0; c < 512; ++c) {
        // 512 combinations cover a 4-bit a, a 4-bit b and a carry-in. For example, c = 309 gives a
        // = 5, b = 3, cin = 1, and the outputs read as a number must be 9.
        std::uint64_t a = c & 15, b = (c >> 4) & 15, cin = c >> 8;
        EXPECT_EQ(settle_bits(*adder, c), a + b + cin) << c;
    }
    auto mux = grid_cli::load_grid_any((CIRCUITS / "mux4.kelm").string());
    ASSERT_TRUE(mux.has_value()) << mux.error();
    // The low four bits are data and the top two select one of them. For example, c = 36 selects
    // bit 2 of 0100, so the output must be 1.
    for (std::uint64_t c = 0; c < 64; ++c) EXPECT_EQ(settle_bits(*mux, c), (c >> (c >> 4)) & 1) << c;
    auto alu = grid_cli::load_grid_any((CIRCUITS / "alu2.kelm").string());
    ASSERT_TRUE(alu.has_value()) << alu.error();
    for (std::uint64_t c = 0; c < 64; ++c) {
        std::uint64_t a = c & 3, b = (c >> 2) & 3, op = c >> 4;
        // Operation codes 0 to 3 are AND, OR, XOR and add on the two 2-bit operands. An add can
        // carry into a third output bit.
        std::uint64_t want = op == 0 ? (a & b) : op == 1 ? (a | b) : op == 2 ? (a ^ b) : a + b;
        EXPECT_EQ(settle_bits(*alu, c), want) << "a=" << a << " b=" << b << " op=" << op;
    }
}

}  // namespace
