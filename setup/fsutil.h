// File-system words shared by the install and removal engines.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx::setup {

// An operating-system error as the user reads it: "No such file or directory (os error 2)".
std::string os_error(int err);

// "is a file" / "is a folder": attributes readable with links followed; a path that cannot be
// read is neither.
bool is_file(const std::string& path);
bool is_folder(const std::string& path);

// Joins with one "/" between the parts, none added after a part that already ends in one.
std::string join(std::string_view a, std::string_view b);

// The components of a path: empty and "." components do not count; a leading "/" is one.
std::vector<std::string_view> components(std::string_view path);
bool same_components(std::string_view a, std::string_view b);
bool starts_with_path(std::string_view path, std::string_view prefix);
std::string parent_of(std::string_view path);

// Creates a folder with every missing parent; an existing folder is fine. Answers errno.
std::expected<void, int> make_dirs(const std::string& path);

// Writes data to path + ".vxpart" and moves it over path only when every write and the close
// succeeded; on failure the part file is removed and path left as it was. Answers errno.
std::expected<void, int> write_file(const std::string& path, std::span<const unsigned char> data,
                                    bool executable);
std::expected<void, int> write_file(const std::string& path, std::string_view text, bool executable);

// Copies one file to another through a part file (the uninstaller copy).
std::expected<void, int> copy_file(const std::string& from, const std::string& to, bool executable);

std::expected<std::string, int> read_file(const std::string& path);

// An environment variable's value; unset reads as empty.
std::string env_text(const char* name);

// The running program's own file.
std::expected<std::string, int> self_path();

// Whether two paths name the same existing file (links followed).
bool same_path(const std::string& a, const std::string& b);

}  // namespace vx::setup
