// The file helpers every verb shares: load a grid by the file's ending, refuse an output that is
// its own input, and write through a part file.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "kelm/grid.hpp"

namespace grid_cli {

// Whole-file read; the error is the errno of the call that failed.
std::expected<std::string, int> read_file_raw(const std::string& path);
// Whole-file read; the error is "cannot read {path}: {reason}".
std::expected<std::string, std::string> read_file_bytes(const std::string& path);

// ".kcol" goes to the package reader, ".kgrid" to the compiled-grid reader, ".kelm" to the
// circuit compiler (endings in any letter case), every other name to the netlist reader.
std::expected<kelm::Grid, std::string> load_grid_any(const std::string& path);

// The input with the extension of its last component replaced by "kgrid", or ".kgrid" added when
// it has none: a.b.kelm gives a.b.kgrid, .c1 gives .c1.kgrid, c1. gives c1.kgrid.
std::string default_grid_output(const std::string& input);

// Refuses, with status 1, an output that is the same file as the input.
VerbResult keep_source(const std::string& input, const std::string& output);

// Writes path + ".vxpart" and moves it over the target; on failure the part file is removed,
// the target is left as it was, and the answer is the system's reason.
std::expected<void, std::string> replace_file(const std::string& path, std::string_view bytes);

}  // namespace grid_cli
