#include "keystore.h"

#include <cerrno>
#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

#include "fsutil.h"

namespace vx::setup {

std::expected<std::string, int> config_home() {
    std::string xdg = env_text("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg[0] == '/') return xdg;
    std::string home = env_text("HOME");
    if (home.empty()) return std::unexpected(ENOENT);
    return join(home, ".config");
}

std::expected<std::string, int> registry_root() {
    std::string own = env_text("VEXTRAL_REGISTRY");
    if (!own.empty()) return own;
    auto cfg = config_home();
    if (!cfg) return cfg;
    return join(join(*cfg, "vextral"), "registry");
}

std::expected<Key, int> reg_open_key(std::string_view key_path, bool create) {
    auto root = registry_root();
    if (!root) return std::unexpected(root.error());
    std::string rel(key_path);
    for (char& c : rel) if (c == '\\') c = '/';
    std::string dir = join(*root, rel);
    if (create) {
        if (auto r = make_dirs(dir); !r) return std::unexpected(r.error());
    } else if (!is_folder(dir)) {
        return std::unexpected(ENOENT);
    }
    return Key{dir};
}

std::expected<RegistryValue, int> reg_query_value(const Key& key, std::string_view name) {
    auto raw = read_file(join(key.dir, name));
    if (!raw) return std::unexpected(raw.error());
    size_t nl = raw->find('\n');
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
    return stage_file(join(key.dir, name), std::to_string(v.value_type) + "\n" + v.bytes, false);
}

std::expected<void, int> reg_set_value(const Key& key, std::string_view name, const RegistryValue& v) {
    return commit_staged(reg_stage_value(key, name, v));
}

RegistryValue string_value(std::string_view text, uint32_t type) {
    std::string bytes(text);
    bytes += '\0';
    return {bytes, type};
}

RegistryValue dword_value(uint32_t number) {
    std::string bytes;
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

std::expected<void, int> reg_delete_tree(std::string_view key_path) {
    auto key = reg_open_key(key_path, false);
    if (!key) return std::unexpected(key.error());
    int rc = nftw(key->dir.c_str(),
                  [](const char* p, const struct stat*, int flag, struct FTW*) {
                      return (flag == FTW_DP ? rmdir(p) : unlink(p)) == 0 ? 0 : errno;
                  },
                  16, FTW_DEPTH | FTW_PHYS);
    if (rc != 0) return std::unexpected(rc < 0 ? errno : rc);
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
