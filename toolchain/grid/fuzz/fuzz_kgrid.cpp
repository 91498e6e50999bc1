// libFuzzer target for the compiled-grid reader: read, settle, write and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto g = v2::deserialize_grid(std::string_view(reinterpret_cast<const char*>(data), size));
    if (g && !grid_fuzz::check_grid(*g)) std::abort();
    return 0;
}
