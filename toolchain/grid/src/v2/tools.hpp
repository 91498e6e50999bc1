// The compiled-grid text (.kgrid): a grid's structure in tab-separated rows under [wires],
// [switches] and [outputs], which loads without the circuit-language parser.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelm/grid.hpp"

namespace v2 {

// A fixed function of the grid's structure, byte for byte; names are written as they are.
std::string serialize_grid(const kelm::Grid& grid);

// Names and labels holding a tab or a line feed would be written into rows that read back as
// other rows or columns. The answer names the first such part, or nothing when the grid is safe
// to write.
std::optional<std::string> kgrid_unwritable(const kelm::Grid& grid);

std::expected<kelm::Grid, std::string> deserialize_grid(std::string_view text);

// Why the compiled-grid text of a grid (`text`, as serialize_grid wrote it) would not be read back
// by deserialize_grid: an unwritable name, or the reader's own refusal (a grid without wires, an
// empty output label); nothing when it reads back.
std::optional<std::string> kgrid_unloadable(const kelm::Grid& grid, std::string_view text);

std::vector<std::string_view> kgrid_columns(std::string_view line);
std::expected<std::vector<std::uint64_t>, std::string> kgrid_index_list(std::string_view field,
                                                                       std::uint64_t line_no,
                                                                       std::string_view what);

}  // namespace v2
