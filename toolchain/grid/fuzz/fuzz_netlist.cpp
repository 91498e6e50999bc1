// libFuzzer target for the netlist reader: read (as the loader does, UTF-8 text only), settle,
// write the compiled-grid text and read it back. Built and run by hand, never in CI:
//   src=toolchain/grid/src
//   clang++-16 -std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g \
//     -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$src \
//     toolchain/grid/fuzz/fuzz_netlist.cpp $src/kelm/{text,grid,simulator,netlist}.cpp \
//     $src/v2/tools.cpp -o /tmp/vxgrid-fuzz/fuzz_netlist
//   /tmp/vxgrid-fuzz/fuzz_netlist -dict=toolchain/grid/fuzz/netlist.dict -max_total_time=600 \
//     /tmp/vxgrid-fuzz/corpus-netlist toolchain/grid/fuzz/seeds/netlist
// Keep every crash or timeout input as a regression case under fuzz/regress/netlist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_common.hpp"
#include "kelm/netlist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!kelm::text::is_valid_utf8(text)) return 0;
    auto g = kelm::netlist::parse(text);
    if (g && !grid_fuzz::check_grid(*g)) std::abort();
    if (!g && g.error().message().empty()) std::abort();
    return 0;
}
