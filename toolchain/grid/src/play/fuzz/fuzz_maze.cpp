// libFuzzer target for the maze reader and a short arena run on what it accepts (maze_check.hpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "maze_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!play_fuzz::check_maze_text(text, size % 2)) std::abort();
    return 0;
}
