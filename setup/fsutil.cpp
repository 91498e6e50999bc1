/*
 * Wraps POSIX calls in helpers that answer errno through std::expected, for the install and
 * removal code. components, lexical_path and parent_of work on the text alone, while link_out_of,
 * real_path and same_path ask the file system. Writes go through a part file beside the target:
 * stage_through_part creates it exclusively, and a PartFile owns it until commit renames it over
 * the target or its destructor unlinks it, so a failed write leaves the target as it was. Each
 * part-file write and move, and each removal in remove_tree, first calls before_change, so a test
 * hook can stop or fail that change.
 */
#include "fsutil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::setup {

std::string os_error(int err) {
    // strerror has no text for this value, which no system call answers, so it gets its own.
    if (err == kNotRegularFile) return "not a regular file";
    return std::string(strerror(err)) + " (os error " + std::to_string(err) + ")";
}

bool is_file(const std::string& path) {
    struct stat st;
    // stat follows links, and anything that is not a folder, such as a pipe or a device, counts as
    // a file here.
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_folder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join(std::string_view a, std::string_view b) {
    std::string out(a);
    // join("a", "b") and join("a/", "b") both give "a/b"; join("", "b") gives "/b".
    if (out.empty() || out.back() != '/') out += '/';
    out += b;
    return out;
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    // "/usr//./lib" gives "/", "usr", "lib"; ".." is kept as a component of its own.
    if (!path.empty() && path[0] == '/') out.push_back("/");
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view c = path.substr(i, j - i);
        if (!c.empty() && c != ".") out.push_back(c);
        i = j + 1;
    }
    return out;
}

bool same_components(std::string_view a, std::string_view b) {
    return components(a) == components(b);
}

bool starts_with_path(std::string_view path, std::string_view prefix) {
    auto p = components(path), q = components(prefix);
    // Compares whole components, so "/opt/vx2" does not start with "/opt/vx", while "/opt/vx/bin"
    // does.
    return q.size() <= p.size() && std::equal(q.begin(), q.end(), p.begin());
}

std::string parent_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes were dropped first, so "/a/b/" gives "/a", "b" gives "." and "/a" gives
    // "/".
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string lexical_path(std::string_view path) {
    if (path.empty()) return "";
    const bool absolute = path[0] == '/';
    std::vector<std::string_view> kept;
    for (std::string_view c : components(path)) {
        if (c == "/") continue;
        // "/a/../../b" gives "/b", because a ".." at the root is dropped, while "a/../../b" keeps
        // one and gives "../b".
        if (c != "..") kept.push_back(c);
        else if (!kept.empty() && kept.back() != "..") kept.pop_back();
        else if (!absolute) kept.push_back(c);  // above the root is the root
    }
    std::string out = absolute ? "/" : "";
    for (std::string_view c : kept) {
        if (!out.empty() && out.back() != '/') out += '/';
        out += c;
    }
    // Components that all cancel, as in "a/..", give "."; an absolute path keeps at least "/".
    if (out.empty()) return ".";
    if (path.back() == '/' && out.back() != '/') out += '/';
    return out;
}

std::optional<std::string> real_path(const std::string& path) {
    // realpath with a null buffer allocates the answer, which is copied and then freed.
    char* r = realpath(path.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out = r;
    free(r);
    return out;
}

std::optional<std::string> link_out_of(const std::string& folder, const std::string& dir) {
    const auto top = components(folder), below = components(dir);
    std::optional<std::string> real_folder;
    std::string step = folder;
    // Starts at the first component below folder's own, so dir is taken to be folder or inside it.
    for (size_t i = top.size(); i < below.size(); i++) {
        step = join(step, below[i]);
        struct stat st;
        if (lstat(step.c_str(), &st) != 0) return std::nullopt;  // the rest is made as real folders
        if (!S_ISLNK(st.st_mode)) continue;
        // folder is resolved only once, and only when a first link is met.
        if (!real_folder) real_folder = real_path(folder);
        auto real = real_path(step);
        // A link whose target, or whose folder, cannot be resolved also counts as leading out.
        if (!real_folder || !real || !starts_with_path(*real, *real_folder)) return step;
    }
    return std::nullopt;
}

std::expected<void, int> make_dirs(const std::string& path) {
    if (is_folder(path)) return {};
    std::string parent = parent_of(path);
    // Missing parents are made first by recursion, which stops at "/" (its own parent) or at "."
    // for a relative path.
    if (parent != path && parent != "." && !is_folder(parent)) {
        if (auto r = make_dirs(parent); !r) return r;
    }
    // EEXIST on a folder means it appeared meanwhile and is fine; EEXIST on anything else answers
    // ENOTDIR.
    if (mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && is_folder(path)))
        return std::unexpected(errno == EEXIST ? ENOTDIR : errno);  // a file is in the way
    return {};
}

bool write_all(int fd, std::span<const unsigned char> data) {
    const unsigned char* p = data.data();
    size_t n = data.size();
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop moves on by what was written.
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool write_all(int fd, std::string_view text) {
    return write_all(fd, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

std::expected<void, int> remove_tree(const std::string& path) {
    struct stat st;
    // lstat, so a missing path is success and a link at path is not followed.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(errno);
    }
    // FTW_DEPTH visits a folder's contents before the folder, so rmdir meets an empty folder, and
    // FTW_PHYS unlinks links rather than their targets. A callback answer other than 0 stops the
    // walk and becomes nftw's answer; 16 caps the descriptors nftw keeps open.
    int rc = nftw(path.c_str(),
                  [](const char* p, const struct stat*, int flag, struct FTW*) {
                      if (int err = before_change("remove", p)) return err;
                      return (flag == FTW_DP ? rmdir(p) : unlink(p)) == 0 ? 0 : errno;
                  },
                  16, FTW_DEPTH | FTW_PHYS);
    // A negative rc is nftw's own failure with errno set; a positive one is the callback's error
    // number.
    if (rc != 0) return std::unexpected(rc < 0 ? errno : rc);
    return {};
}

// The result is ignored: no part file is not an error, and unlink leaves a folder standing.
void drop_part_file(const std::string& path) { unlink((path + std::string(kPartSuffix)).c_str()); }

PartFile::~PartFile() {
    // A moved-from PartFile has pending_ false, so only one owner ever unlinks the part file.
    if (pending_) drop_part_file(target_);
}

std::expected<void, int> PartFile::commit() {
    if (!pending_) return {};
    // Cleared first so the destructor does not unlink again; on failure the part file is removed
    // here.
    pending_ = false;
    std::string part = target_ + std::string(kPartSuffix);
    int err = before_change("move", target_);
    if (err == 0 && rename(part.c_str(), target_.c_str()) == 0) return {};
    // A hook error is kept as is; only a failed rename takes errno.
    if (err == 0) err = errno;
    unlink(part.c_str());
    return std::unexpected(err);
}

std::expected<void, int> commit_staged(std::expected<PartFile, int> staged) {
    if (!staged) return std::unexpected(staged.error());
    return staged->commit();
}

namespace {

template <class Fill>
std::expected<PartFile, int> stage_through_part(const std::string& path, bool executable, Fill fill) {
    std::string part = path + std::string(kPartSuffix);
    if (int err = before_change("write", part)) return std::unexpected(err);
    // A name left by a stopped run, or put there by anyone, goes; a folder there stays and makes
    // the exclusive create fail.
    if (unlink(part.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
        return std::unexpected(errno);
    // O_EXCL fails on any existing name and O_NOFOLLOW refuses a link, so only a newly made file
    // is written; the mode is reduced by the umask.
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, executable ? 0777 : 0666);
    if (fd < 0) return std::unexpected(errno);
    // Made before fill so that its destructor unlinks the part file on every failure below.
    PartFile staged(path);  // from here on, the part file is ours to remove
    int err = fill(fd) ? 0 : errno;
    // A close error counts only when the writes succeeded, so the first error is the one answered.
    if (close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return std::unexpected(err);
    return staged;
}

}  // namespace

std::expected<PartFile, int> stage_file(const std::string& path, std::span<const unsigned char> data,
                                        bool executable) {
    return stage_through_part(path, executable, [&](int fd) { return write_all(fd, data); });
}

std::expected<PartFile, int> stage_file(const std::string& path, std::string_view text, bool executable) {
    return stage_file(path, {reinterpret_cast<const unsigned char*>(text.data()), text.size()}, executable);
}

std::expected<void, int> write_file(const std::string& path, std::span<const unsigned char> data,
                                    bool executable) {
    return commit_staged(stage_file(path, data, executable));
}

std::expected<void, int> write_file(const std::string& path, std::string_view text, bool executable) {
    return write_file(path, {reinterpret_cast<const unsigned char*>(text.data()), text.size()},
                      executable);
}

std::expected<void, int> copy_file(const std::string& from, const std::string& to, bool executable) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(errno);
    // Reads 64 KiB at a time until read answers 0; the source is closed whether staging succeeded
    // or not.
    auto staged = stage_through_part(to, executable, [&](int fd) {
        unsigned char buf[1 << 16];
        for (;;) {
            ssize_t n = read(in, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            if (!write_all(fd, {buf, size_t(n)})) return false;
        }
    });
    close(in);
    return commit_staged(std::move(staged));
}

std::expected<int, int> open_regular(const std::string& path, int flags) {
    return open_regular_at(AT_FDCWD, path, flags);
}

std::expected<int, int> open_regular_at(int dir_fd, const std::string& path, int flags) {
    // Without O_NONBLOCK, opening a pipe that nobody writes waits for ever.
    int fd = openat(dir_fd, path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    struct stat st;
    // fstat's errno, EISDIR for a folder, 0 for a regular file, or kNotRegularFile for anything
    // else.
    int err = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : kNotRegularFile;
    if (err == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
    if (err != 0) {
        close(fd);
        return std::unexpected(err);
    }
    return fd;
}

std::expected<std::string, int> read_all(int fd, size_t limit) {
    struct stat st;
    // A size over limit is refused before reading; the check in the loop catches a file that
    // grows, or one whose size fstat does not give.
    if (fstat(fd, &st) == 0 && uint64_t(st.st_size) > limit) return std::unexpected(EFBIG);
    std::string out;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return out;
        if (out.size() + size_t(n) > limit) return std::unexpected(EFBIG);  // it grew while read
        out.append(buf, size_t(n));
    }
}

std::expected<std::string, int> read_file(const std::string& path, size_t limit) {
    auto fd = open_regular(path, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    auto out = read_all(*fd, limit);
    close(*fd);
    return out;
}

std::string env_text(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

std::expected<std::string, int> self_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n < 0) return std::unexpected(errno);
    // readlink adds no terminating null and cuts the text silently, so an answer that fills the
    // buffer is taken as too long.
    if (size_t(n) >= sizeof buf) return std::unexpected(ENAMETOOLONG);
    return std::string(buf, size_t(n));
}

bool same_path(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    // Same device and inode: two paths reaching one file through links or hard links compare
    // equal; a missing path gives false.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vx::setup
