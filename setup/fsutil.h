// File-system words shared by the install and removal engines.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::setup {

// An operating-system error as the user reads it: "No such file or directory (os error 2)".
// kNotRegularFile, which no system call answers, reads "not a regular file".
std::string os_error(int err);

// read_file's answer for a path that names a pipe, a device or a socket: such a file may never
// end, or never answer.
inline constexpr int kNotRegularFile = -1;

// The most read_file takes in: far more than a file list or a key-store value ever holds.
inline constexpr size_t kReadLimit = size_t(16) << 20;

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

// The path with "." and ".." components worked out on the text alone, without asking the file
// system, and doubled separators made single; a separator at the end stays, and an empty path
// stays empty.
std::string lexical_path(std::string_view path);

// The path with every link followed, if it exists.
std::optional<std::string> real_path(const std::string& path);

// The first symbolic link on the way down from folder to dir (dir included, which lies below
// folder) whose target is not inside folder; none when every step that exists stays inside.
std::optional<std::string> link_out_of(const std::string& folder, const std::string& dir);

// Creates a folder with every missing parent; an existing folder is fine. Answers errno.
std::expected<void, int> make_dirs(const std::string& path);

// Writes everything to an open file, retrying short writes and interrupted calls; false with
// errno set on failure.
bool write_all(int fd, std::span<const unsigned char> data);
bool write_all(int fd, std::string_view text);

// A test's hold on the changes a run makes to the disk: when set, it is called before each change
// that a part file, a key of the key store or a folder tree's removal makes, with a word for the
// change and the path it changes. An answer other than 0 is taken as that change's error number and
// the change is not made. Tests stop a run at each change in turn, or make one change fail.
using ChangeHook = int (*)(std::string_view what, const std::string& path);
inline ChangeHook g_change_hook = nullptr;
inline int before_change(std::string_view what, const std::string& path) {
    return g_change_hook ? g_change_hook(what, path) : 0;
}

// Removes a folder and everything below it, links not followed; a path that names nothing is fine.
std::expected<void, int> remove_tree(const std::string& path);

// What write_file adds to a file's name while it writes.
inline constexpr std::string_view kPartSuffix = ".vxpart";

// Removes the part file that a stopped write left beside path; a folder at that name stays.
void drop_part_file(const std::string& path);

// A file written whole beside its target, at the target's name + ".vxpart", and not yet moved over
// it: commit() moves it; dropped uncommitted, the part file is removed. Staging several files
// before committing any lets them change together.
class PartFile {
public:
    explicit PartFile(std::string target) : target_(std::move(target)) {}
    PartFile(PartFile&& o) noexcept : target_(std::move(o.target_)), pending_(std::exchange(o.pending_, false)) {}
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile();
    std::expected<void, int> commit();

private:
    std::string target_;
    bool pending_ = true;
};

// Writes data to a new part file beside path. Whatever had the part file's name is removed first
// and the part file is made new, never opened: a hard link there may lead to a file elsewhere.
// On failure nothing is left at the part file's name. Answers errno.
std::expected<PartFile, int> stage_file(const std::string& path, std::span<const unsigned char> data,
                                        bool executable);
std::expected<PartFile, int> stage_file(const std::string& path, std::string_view text, bool executable);

// Puts what stage_file answered in place, or answers its error.
std::expected<void, int> commit_staged(std::expected<PartFile, int> staged);

// stage_file, then commit: path is replaced only when every write and the close succeeded, and
// is otherwise left as it was.
std::expected<void, int> write_file(const std::string& path, std::span<const unsigned char> data,
                                    bool executable);
std::expected<void, int> write_file(const std::string& path, std::string_view text, bool executable);

// Copies one file to another through a part file (the uninstaller copy).
std::expected<void, int> copy_file(const std::string& from, const std::string& to, bool executable);

// Opens a regular file (links followed; made with mode 0666 less the umask when flags hold
// O_CREAT) without waiting on a pipe; a folder answers EISDIR, any other kind kNotRegularFile.
std::expected<int, int> open_regular(const std::string& path, int flags);
// The same for a path relative to an open folder (AT_FDCWD: the working folder).
std::expected<int, int> open_regular_at(int dir_fd, const std::string& path, int flags);
// Reads what is left of an open file; more than limit bytes answer EFBIG.
std::expected<std::string, int> read_all(int fd, size_t limit = kReadLimit);
// A whole regular file of at most limit bytes.
std::expected<std::string, int> read_file(const std::string& path, size_t limit = kReadLimit);

// An environment variable's value; unset reads as empty.
std::string env_text(const char* name);

// The running program's own file.
std::expected<std::string, int> self_path();

// Whether two paths name the same existing file (links followed).
bool same_path(const std::string& a, const std::string& b);

}  // namespace vx::setup
