// The netlist reader. Not built yet: every netlist is refused with a clear message, so the
// engine's loader can already route other file names here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kelm/grid.hpp"

namespace kelm::netlist {

struct ParseError {
    std::uint64_t line = 0;
    std::string text;
    std::string message() const;
};

std::expected<Grid, ParseError> parse(std::string_view text);

}  // namespace kelm::netlist
