// Sweeps per second of the grid engine's simulator on one grid file, with every external input
// driven from a xorshift64 stream that changes on every sweep (the same stream the Verilog
// harnesses use), so each sweep has work to do.
//   bench_engine FILE SWEEPS   prints "sweeps/s <rate> check <outputs hash>"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "stream.hpp"

#include "files.hpp"
#include "kelm/simulator.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_engine <grid file> <sweeps>\n");
        return 2;
    }
    auto g = grid_cli::load_grid_any(argv[1]);
    if (!g) {
        std::fprintf(stderr, "%s\n", g.error().c_str());
        return 2;
    }
    std::uint64_t sweeps = std::strtoull(argv[2], nullptr, 10);
    auto plan = kelm::simulator::make_plan(*g);
    kelm::RunState st = g->state;
    kelm::simulator::reset(plan, st);
    std::uint64_t x = STREAM_SEED, check = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t k = 0; k < sweeps; ++k) {
        next_inputs(x);
        for (std::size_t i = 0; i < plan.inputs.size(); ++i)
            kelm::simulator::set_input(plan, st, i, (x >> (i & 63)) & 1);
        kelm::simulator::evaluate_sweep(plan, st);
        // Fold the outputs in as the Verilog harnesses do, so no work can be skipped.
        for (std::size_t o = 0; o < g->outputs.size(); ++o)
            check = check * 31 + st.energized[g->outputs[o].wire];
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("sweeps/s %.1f check %llu\n", double(sweeps) / secs, (unsigned long long)check);
    return 0;
}
