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

// The line that sources the snippet, added at the end of each login-shell profile that lacks it.
// Every profile is opened and read before any is changed, and undo() cuts back those changed, so
// the line goes into all of them or none. An existing file is written in place, through any link,
// so its mode, owner and other names stay; a missing file is made new; a link to a file not made
// yet makes that file, as the shell's ">>" would.
class ProfileLines {
public:
    ProfileLines() = default;
    ProfileLines(const ProfileLines&) = delete;
    ProfileLines& operator=(const ProfileLines&) = delete;
    ~ProfileLines() {
        for (Profile& p : profiles_)
            if (p.fd >= 0) close(p.fd);
    }

    std::expected<void, int> prepare(const std::string& path, const std::string& line) {
        Profile p;
        p.path = path;
        auto fd = open_regular(path, O_RDWR | O_APPEND);
        if (!fd && fd.error() == ENOENT) {
            struct stat st;
            if (lstat(path.c_str(), &st) == 0) {  // a link to a file not made yet: made by apply()
                p.add = line;
                profiles_.push_back(std::move(p));
                return {};
            }
            auto fresh = stage_file(path, line, false);
            if (!fresh) return std::unexpected(fresh.error());
            p.fresh.emplace(std::move(*fresh));
            profiles_.push_back(std::move(p));
            return {};
        }
        if (!fd) return std::unexpected(fd.error());
        p.fd = *fd;
        profiles_.push_back(std::move(p));
        auto body = read_all(profiles_.back().fd);
        if (!body) return std::unexpected(body.error());
        profiles_.back().size = body->size();
        if (body->find(line) == std::string::npos)
            profiles_.back().add = (body->empty() || body->back() == '\n') ? line : "\n" + line;
        return {};
    }

    std::expected<void, int> apply() {
        for (Profile& p : profiles_) {
            std::expected<void, int> r;
            if (p.fresh) {
                r = p.fresh->commit();
                p.made = bool(r);
            } else if (!p.add.empty()) {
                if (p.fd < 0) {
                    auto fd = open_regular(p.path, O_RDWR | O_APPEND | O_CREAT);
                    struct stat st;
                    if (!fd || fstat(*fd, &st) != 0) {
                        const int err = fd ? errno : fd.error();
                        if (fd) close(*fd);
                        undo();
                        return std::unexpected(err);
                    }
                    p.fd = *fd;
                    p.size = size_t(st.st_size);
                }
                p.changed = true;
                if (!write_all(p.fd, p.add)) r = std::unexpected(errno);
            }
            if (!r) {
                undo();
                return r;
            }
        }
        std::expected<void, int> r;
        for (Profile& p : profiles_) {  // a write error that shows only at the close is reported too
            if (p.fd >= 0 && close(std::exchange(p.fd, -1)) != 0 && r) r = std::unexpected(errno);
        }
        if (!r) undo();
        return r;
    }

    // Puts every profile back as it was, also once apply() has closed them: a new one goes, a
    // changed one is cut back to its length.
    void undo() {
        for (Profile& p : profiles_) {
            if (p.made) unlink(p.path.c_str());
            if (p.changed) (void)!truncate(p.path.c_str(), off_t(p.size));  // through any link, as written
            p.made = p.changed = false;
        }
    }

private:
    struct Profile {
        std::string path;
        int fd = -1;                    // open once read, or once made through a link
        size_t size = 0;                // its length before the line
        std::string add;                // what goes at the end; empty when the line is there
        std::optional<PartFile> fresh;  // a profile made new
        bool made = false, changed = false;
    };
    std::vector<Profile> profiles_;
};

// The profiles a login shell reads: ~/.profile, and ~/.bash_profile or else ~/.bash_login when
// there is one, since bash then reads that instead.
std::expected<std::vector<std::string>, int> login_profiles() {
    std::string home = env_text("HOME");
    if (home.empty()) return std::unexpected(ENOENT);
    std::vector<std::string> out = {join(home, ".profile")};
    for (const char* name : {".bash_profile", ".bash_login"}) {
        if (is_file(join(home, name))) {
            out.push_back(join(home, name));
            break;
        }
    }
    return out;
}

// Puts a Path list in place for new login shells: the snippet from the entries, the profile lines
// when adding, and the Path value when one is given. The snippet is made to say the list even when
// the value needs no change, since a run stopped between the snippet and the value leaves the two
// apart; a removal makes no snippet where there is none, and adds no profile line. Nothing changes
// until every file is staged and every profile read, and the value goes last, so on failure it
// stays as it was.
std::expected<void, int> publish_path_list(const Key& key, const std::vector<std::string>& entries,
                                           const std::optional<RegistryValue>& value, bool adding) {
    auto file = path_snippet_file();
    if (!file) return std::unexpected(file.error());
    ProfileLines profiles;
    if (adding) {
        auto paths = login_profiles();
        if (!paths) return std::unexpected(paths.error());
        std::string line = "if [ -r " + shell_quote(*file) + " ]; then . " + shell_quote(*file) +
                           "; fi  # added by vextral-setup\n";
        for (const std::string& p : *paths)
            if (auto r = profiles.prepare(p, line); !r) return r;
    }
    struct stat st;
    const bool absent = lstat(file->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    std::string text = path_snippet(entries);
    std::optional<std::string> old;
    std::optional<PartFile> snippet;
    if (adding || !absent) {
        if (auto r = make_dirs(parent_of(*file)); !r) return r;
        auto now = read_file(*file);
        if (now) old = std::move(*now);
        if (!old || *old != text) {
            auto staged = stage_file(*file, text, false);
            if (!staged) return std::unexpected(staged.error());
            snippet.emplace(std::move(*staged));
        }
    }
    std::optional<PartFile> staged_value;
    if (value) {
        auto staged = reg_stage_value(key, "Path", *value);
        if (!staged) return std::unexpected(staged.error());
        staged_value.emplace(std::move(*staged));
    }
    if (auto r = profiles.apply(); !r) return r;
    if (snippet) {
        if (auto r = snippet->commit(); !r) {
            profiles.undo();
            return r;
        }
    }
    if (staged_value) {
        if (auto r = staged_value->commit(); !r) {
            profiles.undo();
            if (snippet) {  // the snippet goes back to the list the value still holds
                if (old) (void)write_file(*file, *old, false);
                else unlink(file->c_str());
            }
            return r;
        }
    }
    return {};
}

// Removes the part files that a stopped run left beside the files the PATH step writes through
// one: the Path value, the snippet and the login profiles. Every run that adds or removes the
// entry does, whatever it then finds to change.
void drop_path_leftovers(const Key& key) {
    drop_part_file(join(key.dir, "Path"));
    if (auto file = path_snippet_file()) drop_part_file(*file);
    if (auto profiles = login_profiles())
        for (const std::string& p : *profiles) drop_part_file(p);
}

// The installed-apps entry's values, in the order they are written.
std::vector<NamedValue> entry_values(std::string_view folder, uint64_t payload_bytes) {
    std::string uninstall = "\"";
    uninstall += uninstaller_path(folder);
    uninstall += "\" --uninstall";
    return {
        {"DisplayName", string_value("Vextral Toolchain " + std::string(kRelease))},
        {"DisplayVersion", string_value(kRelease)},
        {"Publisher", string_value(VX_SETUP_PUBLISHER)},
        {"InstallLocation", string_value(folder)},
        {"UninstallString", string_value(uninstall)},
        {"QuietUninstallString", string_value(uninstall + " --quiet")},
        {"DisplayIcon", string_value(uninstaller_path(folder))},
        {"URLInfoAbout", string_value(VX_SETUP_URL)},
        {"NoModify", dword_value(1)},
        {"NoRepair", dword_value(1)},
        {"EstimatedSize", dword_value(uint32_t(payload_bytes / 1024))},
    };
}

}  // namespace

Status update_uninstall_entry(std::string_view folder, bool add, uint64_t payload_bytes) {
    if (!add) {
        (void)reg_finish_key(kUninstallKey);  // a stopped run's key put right before it is read
        auto key = reg_open_key(kUninstallKey, false);
        if (!key) return {};
        auto value = reg_query_value(*key, "InstallLocation");
        // Replaced by another run while read: that run's entry stays.
        if (!value && value.error() == kKeyDeleted) return {};
        std::expected<std::string, int> text = value ? registry_text(*value) : std::unexpected(value.error());
        if (text && *text != folder) {  // another folder's install; part files an older setup left go
            for (const auto& [name, v] : entry_values(folder, 0)) drop_part_file(join(key->dir, name));
            return {};
        }
        (void)reg_delete_tree(kUninstallKey);
        return {};
    }
    // The whole entry changes at once: a failure or a kill at any point leaves the earlier entry or
    // this one, never a mix of two installs' values.
    if (auto r = reg_write_key(kUninstallKey, entry_values(folder, payload_bytes)); !r)
        return std::unexpected("could not update the installed apps list: " + os_error(r.error()));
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
    drop_path_leftovers(*key);
    auto value = reg_query_value(*key, "Path");
    uint32_t type = REG_EXPAND_SZ;
    std::string current;
    if (!value) {
        // A value that exists but cannot be read is never replaced, and says no list to follow.
        if (value.error() != ENOENT) return add ? fail(value.error()) : Status{};
    } else {
        type = value->value_type == REG_EXPAND_SZ ? REG_EXPAND_SZ : REG_SZ;
        current = value->bytes;
        while (!current.empty() && current.back() == '\0') current.pop_back();
    }
    std::vector<std::string> entries = split_path_value(current);
    std::string want = comparison_form(bin);
    auto matches = [&](const std::string& e) { return comparison_form(e) == want; };
    bool any = std::any_of(entries.begin(), entries.end(), matches);
    std::optional<RegistryValue> changed;
    if (add != any) {
        if (add) entries.push_back(bin);
        else std::erase_if(entries, matches);
        std::string text;
        for (const auto& e : entries) {
            if (!text.empty()) text += ';';
            text += e;
        }
        changed = string_value(text, type);
    }
    if (auto r = publish_path_list(*key, entries, changed, add); !r) return fail(r.error());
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

}  // namespace vx::setup
