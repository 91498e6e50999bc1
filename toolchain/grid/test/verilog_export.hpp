// Test-only: a compiled grid as a clocked Verilog model, one clock edge per sweep, so that an
// independent simulator (Icarus Verilog, Verilator) can check and race the engine's sweeps.
//
// The model's ports: clk; rst (a synchronous reset to the rest state, delay countdowns to 0, as a
// freshly loaded grid has them); ext, one bit per external input in the engine's input order;
// out, one bit per output in output order; changed, whether the last sweep changed anything
// that counts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "kelm/grid.hpp"

namespace grid_test {

std::string export_verilog(const kelm::Grid& grid, const std::string& module = "grid_model");

// A testbench that settles every input combination from rest, at most 1000 sweeps each, and
// prints "ROW <combination> <outputs as 0/1, output 0 first>" or "ROW <combination> DIVERGED".
std::string export_testbench(const kelm::Grid& grid, const std::string& module = "grid_model");

// The ROW lines of what the testbench printed under vvp: combination -> its outputs or "DIVERGED".
std::map<std::uint64_t, std::string> testbench_rows(const std::string& vvp_output);

// Whether Icarus Verilog (iverilog and vvp) is on the PATH.
bool have_iverilog();

// Writes the grid's model and testbench into `dir` as model.v and tb.v, runs them under Icarus
// (vvp's output in vvp.out) and answers the testbench's rows; the error is the command that failed.
std::expected<std::map<std::uint64_t, std::string>, std::string> iverilog_rows(const kelm::Grid& grid,
                                                                               const std::filesystem::path& dir);

}  // namespace grid_test
