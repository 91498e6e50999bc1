/*
 * Maps each key path to a folder under the registry root and each value to a file holding its
 * decimal type, a line feed, then its bytes. Opening a key keeps its folder open by descriptor, so
 * queries read the folder that was the key at open time, and can tell a missing value from a key
 * replaced since. A single value is staged as a part file and committed by rename. A whole-key
 * write builds a staged sibling folder, copies over the values it does not set, then swaps the two
 * folders. reg_finish_key runs first in writes and removals to clear what an interrupted run left.
 */
#include "keystore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fsutil.h"

namespace vx::setup {

// A relative XDG_CONFIG_HOME is ignored in favour of HOME, while HOME itself is used without that
// check.
std::expected<std::string, int> config_home() {
    std::string xdg = env_text("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    std::string home = env_text("HOME");
    if (home.empty()) return std::unexpected(ENOENT);
    return join(home, ".config");
}

// VEXTRAL_REGISTRY is taken exactly as given, with no absolute-path check.
std::expected<std::string, int> registry_root() {
    std::string own = env_text("VEXTRAL_REGISTRY");
    if (!own.empty()) return own;
    auto cfg = config_home();
    if (!cfg) return cfg;
    return join(join(*cfg, "vextral"), "registry");
}

Key::~Key() {
    if (fd >= 0) close(fd);
}

namespace {

// Backslashes become slashes, so "Software\X\Y" becomes nested folders below the root.
std::expected<std::string, int> key_dir(std::string_view key_path) {
    auto root = registry_root();
    if (!root) return root;
    std::string rel(key_path);
    for (char& c : rel) if (c == '\\') c = '/';
    return join(*root, rel);
}

std::string staged_dir(const std::string& dir) { return dir + std::string(kPartSuffix); }
std::string aside_dir(const std::string& dir) { return dir + ".vxold"; }

// lstat is used so that a link counts as present even when its target is gone.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The hook is consulted before renaming, and any nonzero errno from it stops the move unchanged.
std::expected<void, int> move(const std::string& from, const std::string& to) {
    if (int err = before_change("move", to)) return std::unexpected(err);
    if (rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    return {};
}

// For example, a REG_DWORD value encodes as "4", a line feed and its four bytes.
std::string encode(const RegistryValue& v) { return std::to_string(v.value_type) + "\n" + v.bytes; }

// Whether the folder that an open key holds is still the key.
bool still_the_key(const Key& key) {
    // Compares the device and inode of the held descriptor with what the key's path leads to now;
    // any failed stat counts as not the key.
    struct stat held, now;
    return fstat(key.fd, &held) == 0 && stat(key.dir.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

// Copies the value files of the open key that are not named in values into the staged key.
std::expected<void, int> carry_other_values(const Key& old, const std::string& staged,
                                            std::span<const NamedValue> values) {
    // The key's descriptor is O_PATH, which cannot be listed, so "." is reopened for reading.
    // fdopendir then owns list_fd, and closedir closes it.
    int list_fd = openat(old.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) return std::unexpected(errno);
    DIR* d = fdopendir(list_fd);
    if (!d) {
        close(list_fd);
        return std::unexpected(errno);
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == ".." || n.ends_with(kPartSuffix)) continue;
        if (std::none_of(values.begin(), values.end(), [&](const NamedValue& v) { return v.first == n; }))
            names.emplace_back(n);
    }
    closedir(d);
    // Names are gathered first and read after the listing is closed.
    for (const std::string& n : names) {
        auto fd = open_regular_at(old.fd, n, O_RDONLY);
        // Sub-key folders, non-regular entries and values removed meanwhile are skipped, which is
        // why sub-keys are not kept.
        if (!fd && (fd.error() == EISDIR || fd.error() == kNotRegularFile || fd.error() == ENOENT)) continue;
        if (!fd) return std::unexpected(fd.error());
        auto bytes = read_all(*fd);
        close(*fd);
        if (!bytes) return std::unexpected(bytes.error());
        if (auto r = write_file(join(staged, n), *bytes, false); !r) return r;
    }
    return {};
}

}  // namespace

std::expected<Key, int> reg_open_key(std::string_view key_path, bool create) {
    auto dir = key_dir(key_path);
    if (!dir) return std::unexpected(dir.error());
    if (create) {
        if (auto r = make_dirs(*dir); !r) return std::unexpected(r.error());
    }
    int fd = open(dir->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Without create, any failure to open is reported as ENOENT, i.e. no such key.
    if (fd < 0) return std::unexpected(create ? errno : ENOENT);
    return Key{std::move(*dir), fd};
}

std::expected<RegistryValue, int> reg_query_value(const Key& key, std::string_view name) {
    auto fd = open_regular_at(key.fd, std::string(name), O_RDONLY);
    // ENOENT turns into kKeyDeleted only when the key's path no longer leads to the held folder.
    if (!fd) return std::unexpected(fd.error() == ENOENT && !still_the_key(key) ? kKeyDeleted : fd.error());
    auto raw = read_all(*fd);
    close(*fd);
    if (!raw) return std::unexpected(raw.error());
    size_t nl = raw->find('\n');
    // The type header must be 1 to 10 digits, so the number cannot overflow before the REG_QWORD
    // check. "4\n" followed by four bytes gives type 4.
    if (nl == std::string::npos || nl == 0 || nl > 10) return std::unexpected(kBadValue);
    uint64_t type = 0;
    for (size_t i = 0; i < nl; i++) {
        char c = (*raw)[i];
        if (c < '0' || c > '9') return std::unexpected(kBadValue);
        type = type * 10 + uint64_t(c - '0');
    }
    if (type > REG_QWORD) return std::unexpected(kBadValue);
    return RegistryValue{raw->substr(nl + 1), uint32_t(type)};
}

std::expected<PartFile, int> reg_stage_value(const Key& key, std::string_view name, const RegistryValue& v) {
    return stage_file(join(key.dir, name), encode(v), false);
}

std::expected<void, int> reg_set_value(const Key& key, std::string_view name, const RegistryValue& v) {
    return commit_staged(reg_stage_value(key, name, v));
}

RegistryValue string_value(std::string_view text, uint32_t type) {
    std::string bytes(text);
    // The terminating NUL is stored, so "abc" becomes four bytes.
    bytes += '\0';
    return {bytes, type};
}

RegistryValue dword_value(uint32_t number) {
    std::string bytes;
    // Low byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; i++) bytes += char((number >> (8 * i)) & 0xFF);
    return {bytes, REG_DWORD};
}

std::expected<void, int> reg_set_string(const Key& key, std::string_view name, std::string_view text,
                                        uint32_t type) {
    return reg_set_value(key, name, string_value(text, type));
}

std::expected<void, int> reg_set_dword(const Key& key, std::string_view name, uint32_t number) {
    return reg_set_value(key, name, dword_value(number));
}

std::expected<void, int> reg_finish_key(std::string_view key_path) {
    auto dir = key_dir(key_path);
    if (!dir) return std::unexpected(dir.error());
    // If the key's name exists, the new key got into place and the aside copy is the old one to
    // discard; otherwise the old key is moved back.
    if (std::string aside = aside_dir(*dir); exists(aside)) {
        // Stopped between the two renames of a write that could not exchange: the old key returns.
        auto r = exists(*dir) ? remove_tree(aside) : move(aside, *dir);
        if (!r) return r;
    }
    return remove_tree(staged_dir(*dir));
}

std::expected<void, int> reg_write_key(std::string_view key_path, std::span<const NamedValue> values) {
    if (auto r = reg_finish_key(key_path); !r) return r;
    auto dir = key_dir(key_path);
    if (!dir) return std::unexpected(dir.error());
    if (auto r = make_dirs(parent_of(*dir)); !r) return r;
    const std::string staged = staged_dir(*dir);
    if (int err = before_change("make", staged)) return std::unexpected(err);
    if (mkdir(staged.c_str(), 0777) != 0) return std::unexpected(errno);
    // A lambda, so a failure at any step, including the carry-over, falls to one cleanup of the
    // staged folder.
    auto filled = [&]() -> std::expected<void, int> {
        for (const auto& [name, v] : values)
            if (auto r = write_file(join(staged, name), encode(v), false); !r) return r;
        auto old = reg_open_key(key_path, false);
        // With no existing key there are no other values to carry over.
        if (!old) return old.error() == ENOENT ? std::expected<void, int>{} : std::unexpected(old.error());
        return carry_other_values(*old, staged, values);
    }();
    if (!filled) {
        (void)remove_tree(staged);
        return filled;
    }
    // Once the new key is in place, a leftover that cannot be removed now goes with the next run.
    int err = before_change("exchange", *dir);
    // RENAME_EXCHANGE swaps the two folders in one step. It fails with ENOENT when no key exists
    // yet.
    if (err == 0 && renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, dir->c_str(), RENAME_EXCHANGE) != 0) err = errno;
    if (err == 0) {
        (void)remove_tree(staged);  // the old key, now at the staged name
        return {};
    }
    std::expected<void, int> r;
    if (err == ENOENT) {
        r = move(staged, *dir);  // no key yet
    } else if (err == EINVAL || err == ENOSYS) {  // a file system that cannot exchange
        const std::string aside = aside_dir(*dir);
        r = move(*dir, aside);
        if (r) {
            r = move(staged, *dir);
            if (!r) (void)move(aside, *dir);
            else (void)remove_tree(aside);
        }
    } else {
        r = std::unexpected(err);
    }
    // On any failure the staged folder goes, so the next run's reg_finish_key finds nothing of
    // this attempt.
    if (!r) (void)remove_tree(staged);
    return r;
}

std::expected<void, int> reg_delete_tree(std::string_view key_path) {
    if (auto r = reg_finish_key(key_path); !r) return r;
    auto dir = key_dir(key_path);
    if (!dir) return std::unexpected(dir.error());
    if (!is_folder(*dir)) return std::unexpected(ENOENT);
    const std::string staged = staged_dir(*dir);
    // A single rename makes the key vanish from its name at once. What the removal of the staged
    // folder leaves is cleared by the next reg_finish_key.
    if (auto r = move(*dir, staged); !r) return r;
    (void)remove_tree(staged);
    return {};
}

std::expected<std::string, int> registry_text(const RegistryValue& v) {
    if (v.value_type != REG_SZ && v.value_type != REG_EXPAND_SZ && v.value_type != REG_MULTI_SZ)
        return std::unexpected(kBadValue);
    std::string t = v.bytes;
    while (!t.empty() && t.back() == '\0') t.pop_back();
    if (v.value_type == REG_MULTI_SZ)
        for (char& c : t) if (c == '\0') c = '\n';
    return t;
}

}  // namespace vx::setup
