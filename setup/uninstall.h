// The removal engine: exactly what the install's manifest lists, the uninstaller copy, the manifest
// and the marker, then the folders they leave empty.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

namespace vx::setup {

// The relative paths of a manifest text; absolute paths, paths with ":" and paths with a ".."
// component are left out.
std::vector<std::string> manifest_paths(std::string_view text);

// Deepest first (most components first); equal depths keep their order.
void sort_deepest_first(std::vector<std::string>& folders);

Status remove_install(std::string_view folder, const std::optional<std::string>& keep);

// self: the running program's file (the keep file when it is the install's own uninstaller).
Status uninstall(std::string_view folder, const std::string& self = "/proc/self/exe");

}  // namespace vx::setup
