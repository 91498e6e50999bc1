// grid-verilog model|bench FILE: prints the Verilog model of a grid file, or its testbench.
// A test and benchmark tool; it is not part of the kit.
#include <cstdio>
#include <string>

#include "files.hpp"
#include "verilog_export.hpp"

int main(int argc, char** argv) {
    std::string what = argc == 3 ? argv[1] : "";
    if (what != "model" && what != "bench") {
        std::fprintf(stderr, "usage: grid-verilog model|bench <file.kelm|file.kgrid>\n");
        return 2;
    }
    auto g = grid_cli::load_grid_any(argv[2]);
    if (!g) {
        std::fprintf(stderr, "grid-verilog: %s\n", g.error().c_str());
        return 2;
    }
    std::string v = what == "model" ? grid_test::export_verilog(*g) : grid_test::export_testbench(*g);
    std::fwrite(v.data(), 1, v.size(), stdout);
    return 0;
}
