// The per-user key store: one folder per key, one file per value. A value file holds the type
// number in decimal, a line feed, then the value's bytes; a string value is its UTF-8 bytes and
// one NUL. The store lives under $VEXTRAL_REGISTRY, else ${XDG_CONFIG_HOME:-$HOME/.config}/vextral/registry.
#pragma once
#include <cerrno>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fsutil.h"

namespace vx::setup {

enum : uint32_t { REG_NONE = 0, REG_SZ = 1, REG_EXPAND_SZ = 2, REG_BINARY = 3, REG_DWORD = 4,
                  REG_MULTI_SZ = 7, REG_QWORD = 11 };

// A stored value that is not a string, or a value file that cannot be read as one.
constexpr int kBadValue = EBADMSG;
// A value read through a key that has since been replaced or removed, and whose values are going.
constexpr int kKeyDeleted = ESTALE;

struct RegistryValue {
    std::string bytes;
    uint32_t value_type = REG_NONE;
};

// An open key, as a registry handle: its values are read from the folder that was the key when it
// was opened, so a reader never mixes the values of a key and of the key that replaced it.
struct Key {
    std::string dir;  // the key's folder
    int fd = -1;      // that folder, open

    Key(std::string d, int f) : dir(std::move(d)), fd(f) {}
    Key(Key&& o) noexcept : dir(std::move(o.dir)), fd(std::exchange(o.fd, -1)) {}
    Key& operator=(Key&&) = delete;
    ~Key();
};

using NamedValue = std::pair<std::string_view, RegistryValue>;

// The user's config folder (XDG_CONFIG_HOME or HOME/.config); errno ENOENT when neither is set.
std::expected<std::string, int> config_home();
std::expected<std::string, int> registry_root();

// Key paths use "\" between components, as in "Software\...\Uninstall\Vextral-4.0".
std::expected<Key, int> reg_open_key(std::string_view key_path, bool create);
std::expected<RegistryValue, int> reg_query_value(const Key& key, std::string_view name);
// The value's file staged beside it, put in place by its commit(): several values, or a value and
// another file, then change together.
std::expected<PartFile, int> reg_stage_value(const Key& key, std::string_view name, const RegistryValue& v);
std::expected<void, int> reg_set_value(const Key& key, std::string_view name, const RegistryValue& v);
RegistryValue string_value(std::string_view text, uint32_t type = REG_SZ);  // the text and one NUL
RegistryValue dword_value(uint32_t number);                                 // four bytes, low first
std::expected<void, int> reg_set_string(const Key& key, std::string_view name, std::string_view text,
                                        uint32_t type = REG_SZ);
std::expected<void, int> reg_set_dword(const Key& key, std::string_view name, uint32_t number);

// A key changes whole at once. Writing stages the whole key beside it, at the key's name + ".vxpart",
// and exchanges the two folders in one rename, so at every moment the key's name leads to the old
// key or to the new one, each whole; removing first moves the key to that staged name. Where the
// file system cannot exchange two folders, the old key steps aside to the key's name + ".vxold"
// for the moment between two renames, and a run stopped there gets it back with the next run.

// The key holds these values afterwards, and the other values it held (its sub-keys are not kept).
std::expected<void, int> reg_write_key(std::string_view key_path, std::span<const NamedValue> values);
// Removes the key with everything below it; ENOENT when there is none.
std::expected<void, int> reg_delete_tree(std::string_view key_path);
// Puts right what a write or removal of the key stopped midway left: a staged key goes, and a key
// that stepped aside comes back when nothing took its place. Writing and removing call it first; a
// run that reads the key to decide what to do with it calls it before it reads.
std::expected<void, int> reg_finish_key(std::string_view key_path);

// A value of a string type as text: the NULs at the end removed; a multi-string's other NULs
// become line feeds. Any other type answers kBadValue.
std::expected<std::string, int> registry_text(const RegistryValue& v);

}  // namespace vx::setup
