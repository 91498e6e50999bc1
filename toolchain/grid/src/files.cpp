/*
 * Shared file helpers. Whole-file reads return errno or a "cannot read" message; load_grid_any
 * reads the bytes once and picks a reader by the case-folded ending. Output paths get a default
 * ".kgrid" name, and keep_source refuses an output that is the input file. replace_file writes a
 * sibling part file and renames it over the target.
 */
#include "files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include "kelm/fmt.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include "kelm/kcol.hpp"
#include "kelm/netlist.hpp"
#include "kelm/text.hpp"
#include "v2/grid_builder.hpp"
#include "v2/tools.hpp"

namespace grid_cli {

// Reads 65536-byte chunks until read answers 0. errno is saved before close, because close may
// overwrite it.
std::expected<std::string, int> read_file_raw(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string data;
    char buf[1 << 16];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // An interrupted read is retried, so a close signal arriving mid-read is not reported
            // as a read failure.
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(err);
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

std::expected<std::string, std::string> read_file_bytes(const std::string& path) {
    auto data = read_file_raw(path);
    if (!data) return std::unexpected(kelm::fmt("cannot read {}: {}", path, std::strerror(data.error())));
    return std::move(*data);
}

// The ending is tested on the case-folded path, so "A.KeLm" goes to the compiler. Packages are
// handed over before the UTF-8 check, so their bytes are never tested as text.
std::expected<kelm::Grid, std::string> load_grid_any(const std::string& path) {
    std::string lower = kelm::text::lower_for_suffix(path);
    auto bytes = read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (lower.ends_with(".kcol")) return kelm::kcol::deserialize(*bytes);
    if (!kelm::text::is_valid_utf8(*bytes))
        return std::unexpected(kelm::fmt("cannot read {}: the file is not valid UTF-8 text", path));
    if (lower.ends_with(".kgrid")) return v2::deserialize_grid(*bytes);
    if (lower.ends_with(".kelm")) return v2::compile(*bytes);
    // Any other ending, or no ending at all, goes to the netlist reader; its error object is
    // turned into its message text.
    auto grid = kelm::netlist::parse(*bytes);
    if (!grid) return std::unexpected(grid.error().message());
    return std::move(*grid);
}

// Traces: "dir.x/name" has its slash at 5, so start is 6 and the dot at 3 is not after it, giving
// "dir.x/name.kgrid"; "c1." keeps "c1." and adds "kgrid".
std::string default_grid_output(const std::string& input) {
    std::size_t slash = input.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = input.rfind('.');
    // A leading dot alone does not start an extension.
    if (dot == std::string::npos || dot <= start) return input + ".kgrid";
    return input.substr(0, dot + 1) + "kgrid";
}

// Comparing device and inode catches another spelling or a symlink of the same file. If either
// stat fails, for example when the output does not exist yet, the output is allowed.
VerbResult keep_source(const std::string& input, const std::string& output) {
    struct stat a {}, b {};
    if (::stat(input.c_str(), &a) == 0 && ::stat(output.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return cli_error("the output would overwrite the source " + input, 1);
    return {};
}

// The part file lives in the target's own directory, so the final rename stays within one file
// system.
std::expected<void, std::string> replace_file(const std::string& path, std::string_view bytes) {
    std::string part = path + ".vxpart";
    auto fail = [&](int err) {
        ::unlink(part.c_str());
        return std::unexpected(std::string(std::strerror(err)));
    };
    // O_TRUNC discards a part file left over from an earlier run, so no stale tail survives a
    // shorter write.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns zero makes no progress and would loop forever, so it is reported as
        // EIO.
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // The result of close is checked because a write error can first show up at close.
    if (::close(fd) != 0) return fail(errno);
    if (::rename(part.c_str(), path.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace grid_cli
