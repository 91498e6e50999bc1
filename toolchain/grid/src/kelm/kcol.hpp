// The pressed-grid package reader. Not built yet: every package is refused with a clear message.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "kelm/grid.hpp"

namespace kelm::kcol {

std::expected<Grid, std::string> deserialize(std::string_view bytes);

}  // namespace kelm::kcol
