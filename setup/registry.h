// The two places an install touches in the user's key store: the installed-apps entry and the
// user Path list (";" between entries, as Windows keeps it), and the shell snippet that turns that
// list into PATH for new login shells.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::setup {

inline constexpr std::string_view kRelease = "4.0";
inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vextral-4.0";
inline constexpr std::string_view kEnvironmentKey = "Environment";
inline constexpr std::string_view kUninstallerName = "uninstall";

using Status = std::expected<void, std::string>;

// payload_bytes: the sum of the kit files' sizes, for EstimatedSize.
Status update_uninstall_entry(std::string_view folder, bool add, uint64_t payload_bytes);
Status edit_user_path(std::string_view folder, bool add);

// Why the folder's bin folder cannot be put on PATH (its name holds a separator of the Path list
// or of PATH, or a line break), or none.
std::optional<std::string> path_entry_refusal(std::string_view folder);

std::vector<std::string> split_path_value(std::string_view text);

// The snippet that a login shell sources: ${XDG_CONFIG_HOME:-$HOME/.config}/vextral/path.sh.
std::expected<std::string, int> path_snippet_file();
// Its text for the given Path entries; entries that cannot be a PATH folder (not absolute, or
// holding ":" or a line break) are left out.
std::string path_snippet(const std::vector<std::string>& entries);

}  // namespace vx::setup
