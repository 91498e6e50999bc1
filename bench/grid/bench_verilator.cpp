// Sweeps per second of the exported Verilog model under Verilator: one clock edge per sweep, the
// inputs driven from the same xorshift64 stream as bench_engine, the outputs folded the same way.
//   vbench SWEEPS   prints "sweeps/s <rate> check <outputs hash>"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "stream.hpp"

#include "Vgrid_model.h"
#include "verilated.h"

int main(int argc, char** argv) {
    std::uint64_t sweeps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    VerilatedContext ctx;
    Vgrid_model m{&ctx};
    m.clk = 0;
    m.rst = 0;
    m.ext = 0;
    m.eval();
    std::uint64_t x = STREAM_SEED, check = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t k = 0; k < sweeps; ++k) {
        next_inputs(x);
        m.ext = x & ((std::uint64_t{1} << GRID_INPUTS) - 1);
        m.clk = 1;
        m.eval();
        for (int o = 0; o < GRID_OUTPUTS; ++o) check = check * 31 + ((std::uint64_t(m.out) >> o) & 1);
        m.clk = 0;
        m.eval();
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("sweeps/s %.1f check %llu\n", double(sweeps) / secs, (unsigned long long)check);
    m.final();
    return 0;
}
