// libFuzzer target for the circuit-language reader: parse, build, settle, write and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_common.hpp"
#include "v2/grid_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view src(reinterpret_cast<const char*>(data), size);
    // Small bounds keep every input quick; the bounds themselves are what is being tested.
    auto g = v2::compile(src, v2::BuildLimits{20000, 50000, 64});
    if (g && !grid_fuzz::check_grid(*g)) std::abort();
    return 0;
}
