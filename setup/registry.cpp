#include "registry.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fsutil.h"
#include "keystore.h"
#include "text.h"

#ifndef VX_SETUP_PUBLISHER
#define VX_SETUP_PUBLISHER "The Vextral Project"
#endif
#ifndef VX_SETUP_URL
#define VX_SETUP_URL "https://vextral.org"
#endif

namespace vx::setup {

namespace {

// What the Path list (";"), PATH (":") or the snippet's lines cannot hold inside one entry.
constexpr const char* kNotInPathEntry = ":;\n\r";

std::string uninstaller_path(std::string_view folder) { return join(folder, kUninstallerName); }

// The comparison form of a Path entry: trimmed, separators at the end removed. Letter case is
// kept: on Linux /opt/Vx and /opt/vx are two folders.
std::string comparison_form(std::string_view s) {
    s = trim_ws(s);
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    return std::string(s);
}

std::string shell_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Adds the line at the end of the file unless it holds it already. An existing file is written in
// place, through any link, so its mode, owner and other names stay; a write that fails is cut
// back to the file's old length. A missing file is made new; a link to a file not made yet makes
// that file, as the shell's ">>" would.
std::expected<void, int> append_line_once(const std::string& path, const std::string& line) {
    auto fd = open_regular(path, O_RDWR | O_APPEND);
    if (!fd && fd.error() == ENOENT) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return write_file(path, line, false);
        fd = open_regular(path, O_RDWR | O_APPEND | O_CREAT);
    }
    if (!fd) return std::unexpected(fd.error());
    auto body = read_all(*fd);
    std::expected<void, int> r;
    if (!body) {
        r = std::unexpected(body.error());
    } else if (body->find(line) == std::string::npos) {
        std::string add = (body->empty() || body->back() == '\n') ? line : "\n" + line;
        if (!write_all(*fd, add)) {
            r = std::unexpected(errno);
            (void)!ftruncate(*fd, off_t(body->size()));
        }
    }
    if (close(*fd) != 0 && r) r = std::unexpected(errno);
    return r;
}

}  // namespace

Status update_uninstall_entry(std::string_view folder, bool add, uint64_t payload_bytes) {
    if (!add) {
        auto key = reg_open_key(kUninstallKey, false);
        if (!key) return {};
        auto value = reg_query_value(*key, "InstallLocation");
        std::expected<std::string, int> text = value ? registry_text(*value) : std::unexpected(value.error());
        if (text && *text != folder) return {};  // another folder's install
        (void)reg_delete_tree(kUninstallKey);
        return {};
    }
    auto fail = [](int err) -> Status {
        return std::unexpected("could not update the installed apps list: " + os_error(err));
    };
    auto key = reg_open_key(kUninstallKey, true);
    if (!key) return fail(key.error());
    std::string uninstall = "\"";
    uninstall += uninstaller_path(folder);
    uninstall += "\" --uninstall";
    const std::pair<std::string_view, std::string> texts[] = {
        {"DisplayName", "Vextral Toolchain " + std::string(kRelease)},
        {"DisplayVersion", std::string(kRelease)},
        {"Publisher", VX_SETUP_PUBLISHER},
        {"InstallLocation", std::string(folder)},
        {"UninstallString", uninstall},
        {"QuietUninstallString", uninstall + " --quiet"},
        {"DisplayIcon", uninstaller_path(folder)},
        {"URLInfoAbout", VX_SETUP_URL},
    };
    for (const auto& [name, text] : texts)
        if (auto r = reg_set_string(*key, name, text); !r) return fail(r.error());
    const std::pair<std::string_view, uint32_t> numbers[] = {
        {"NoModify", 1}, {"NoRepair", 1}, {"EstimatedSize", uint32_t(payload_bytes / 1024)}};
    for (const auto& [name, n] : numbers)
        if (auto r = reg_set_dword(*key, name, n); !r) return fail(r.error());
    return {};
}

std::vector<std::string> split_path_value(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    for (;;) {
        size_t j = text.find(';', i);
        std::string_view piece = trim_ws(text.substr(i, j == std::string_view::npos ? text.npos : j - i));
        if (!piece.empty()) out.emplace_back(piece);
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    return out;
}

std::optional<std::string> path_entry_refusal(std::string_view folder) {
    std::string bin = join(folder, "bin");
    if (bin.find_first_of(kNotInPathEntry) == std::string::npos) return std::nullopt;
    return bin + " cannot go on your PATH: a PATH list cannot hold a folder whose name has \":\", \";\" or a "
                 "line break. Choose another folder, or install without adding the vextral command to your PATH";
}

Status edit_user_path(std::string_view folder, bool add) {
    auto fail = [](int err) -> Status {
        return std::unexpected("could not update your PATH: " + os_error(err));
    };
    if (add) {
        if (auto why = path_entry_refusal(folder)) return std::unexpected(*why);
    }
    std::string bin = join(folder, "bin");
    auto key = reg_open_key(kEnvironmentKey, true);
    if (!key) return std::unexpected("cannot open Environment key: " + os_error(key.error()));
    auto value = reg_query_value(*key, "Path");
    uint32_t type = REG_EXPAND_SZ;
    std::string current;
    if (!value) {
        if (!add) return {};
        // A value that exists but cannot be read is never replaced.
        if (value.error() != ENOENT) return fail(value.error());
    } else {
        type = value->value_type == REG_EXPAND_SZ ? REG_EXPAND_SZ : REG_SZ;
        current = value->bytes;
        while (!current.empty() && current.back() == '\0') current.pop_back();
    }
    std::vector<std::string> entries = split_path_value(current);
    std::string want = comparison_form(bin);
    auto matches = [&](const std::string& e) { return comparison_form(e) == want; };
    bool any = std::any_of(entries.begin(), entries.end(), matches);
    if (add == any) {
        // Nothing to write; an add still makes sure new login shells see the list.
        if (add) {
            if (auto r = install_path_snippet(entries); !r) return fail(r.error());
        }
        return {};
    }
    if (add) entries.push_back(bin);
    else std::erase_if(entries, matches);
    std::string text;
    for (const auto& e : entries) {
        if (!text.empty()) text += ';';
        text += e;
    }
    if (auto r = reg_set_string(*key, "Path", text, type); !r) return fail(r.error());
    if (auto r = install_path_snippet(entries); !r) return fail(r.error());
    return {};
}

std::expected<std::string, int> path_snippet_file() {
    auto cfg = config_home();
    if (!cfg) return cfg;
    return join(join(*cfg, "vextral"), "path.sh");
}

std::string path_snippet(const std::vector<std::string>& entries) {
    std::string words;
    for (const auto& e : entries) {
        if (e.empty() || e[0] != '/' || e.find_first_of(kNotInPathEntry) != std::string::npos) continue;
        words += ' ';
        words += shell_quote(e);
    }
    std::string s = "# Written by vextral-setup from your Vextral Path list; rewritten when the list changes.\n";
    if (words.empty()) return s;
    s += "for vx_dir in" + words + "; do\n"
         "  case \":$PATH:\" in *\":$vx_dir:\"*) ;; *) PATH=\"${PATH:+$PATH:}$vx_dir\" ;; esac\n"
         "done\n"
         "unset vx_dir\n"
         "export PATH\n";
    return s;
}

std::expected<void, int> install_path_snippet(const std::vector<std::string>& entries) {
    auto file = path_snippet_file();
    if (!file) return std::unexpected(file.error());
    if (auto r = make_dirs(parent_of(*file)); !r) return r;
    std::string text = path_snippet(entries);
    auto old = read_file(*file);
    if (!old || *old != text) {
        if (auto r = write_file(*file, text, false); !r) return r;
    }
    // A login shell reads ~/.profile, unless bash finds ~/.bash_profile or ~/.bash_login first.
    std::string home = env_text("HOME");
    if (home.empty()) return std::unexpected(ENOENT);
    std::string line = "if [ -r " + shell_quote(*file) + " ]; then . " + shell_quote(*file) +
                       "; fi  # added by vextral-setup\n";
    std::vector<std::string> profiles = {join(home, ".profile")};
    for (const char* name : {".bash_profile", ".bash_login"}) {
        if (is_file(join(home, name))) {
            profiles.push_back(join(home, name));
            break;
        }
    }
    for (const std::string& p : profiles)
        if (auto r = append_line_once(p, line); !r) return r;
    return {};
}

}  // namespace vx::setup
