/*
 * Installs a kit's payload into a folder and reports progress through a callback. default_target
 * picks the folder from LOCALAPPDATA, XDG_DATA_HOME or the home folder, and check_target refuses a
 * relative path, a file, or a folder that already holds other files. install_kit then checks the
 * PATH entry and links, removes an earlier install, and writes the marker, each payload file and
 * the uninstaller copy before the PATH and app-list changes, in that order. install_worker runs
 * install_kit and turns each report and the result into messages for a Sender.
 */
#include "install.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fsutil.h"
#include "uninstall.h"

namespace vx::setup {

namespace {

std::string home_folder() {
    std::string home = env_text("HOME");
    if (!home.empty()) return home;
    // HOME comes first, then the password database, and "/" when neither gives a folder.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

}  // namespace

std::string default_target() {
    std::string base = env_text("LOCALAPPDATA");
    // A value counts only when it is absolute: with both unset and HOME=/home/u this gives
    // /home/u/.local/share/Vextral/ followed by kRelease.
    if (base.empty() || base[0] != '/') {
        base = env_text("XDG_DATA_HOME");
        if (base.empty() || base[0] != '/') base = join(join(home_folder(), ".local"), "share");
    }
    return join(join(base, "Vextral"), kRelease);
}

Status check_target(std::string_view given) {
    std::string shown(given);
    if (shown.empty() || shown[0] != '/')
        return std::unexpected(shown + " is not a full path (like /opt/Tools/Vextral)");
    // Later checks use the normalised folder, while messages show what the user typed.
    std::string folder = lexical_path(given);
    if (is_file(folder)) return std::unexpected(shown + " is a file, not a folder");
    if (!is_folder(folder)) return {};
    // A folder holding the marker is an earlier install, which install_kit replaces.
    if (is_file(join(folder, kMarkerName))) return {};
    DIR* d = opendir(folder.c_str());
    if (!d) {
        // The folder vanished between the checks, so it is treated as absent.
        if (errno == ENOENT) return {};
        return std::unexpected("cannot look inside " + shown + ": " + os_error(errno));
    }
    // The marker's part file is what an install killed while writing the marker leaves behind.
    const std::string marker_part = std::string(kMarkerName) + std::string(kPartSuffix);
    // Only a regular file at the marker's part-file name, looked at without following links, is
    // ignored; anything else counts as content.
    auto left_by_an_install = [&](std::string_view name) {
        struct stat st;
        return name == marker_part && fstatat(dirfd(d), marker_part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(st.st_mode);
    };
    bool has_files = false;
    // readdir answers null both at the end and on an error, and only errno tells the two apart.
    errno = 0;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == ".." || left_by_an_install(n)) continue;
        has_files = true;
        break;
    }
    if (!has_files && errno != 0) has_files = true;  // the listing broke off: not known to be empty
    closedir(d);
    if (has_files)
        return std::unexpected(shown + " already has files in it. Choose a new or empty folder, for example " +
                               join(shown, "Vextral"));
    return {};
}

uint64_t payload_bytes(std::span<const PayloadEntry> payload) {
    uint64_t sum = 0;
    for (const auto& e : payload) sum += e.data().size();
    return sum;
}

Status install_kit(const Kit& kit, std::string_view given, bool add_path, bool register_app,
                   const Reporter& report) {
    if (auto r = check_target(given); !r) return r;
    // Worked out on the text, so that ".../nope/../kit" makes no folder "nope".
    const std::string folder = lexical_path(given);
    if (add_path) {
        if (auto why = path_entry_refusal(folder)) return std::unexpected(*why);
    }
    // The manifest goes first, so a folder left by a broken install can always be removed.
    std::vector<const PayloadEntry*> order;
    // Two passes put the manifest first and keep the rest in kit order.
    for (const auto& e : kit.payload) if (e.name == kManifestName) order.push_back(&e);
    for (const auto& e : kit.payload) if (e.name != kManifestName) order.push_back(&e);
    // Nothing is written through a link that leads out of the folder (a kit folder the user
    // replaced by a link to a folder of their own).
    for (const PayloadEntry* e : order) {
        std::string path = join(folder, e->name);
        // Every file is checked before anything is written, so a refusal leaves the disk
        // unchanged.
        if (auto link = link_out_of(folder, parent_of(path)))
            return std::unexpected("cannot write " + path + ": " + *link +
                                   " is a link to a folder outside the install folder");
    }
    // An earlier install is removed only when both its marker and its manifest exist; otherwise
    // files are written over what is there.
    if (is_file(join(folder, kMarkerName)) && is_file(join(folder, kManifestName))) {
        report(1, "Removing the earlier install...");
        if (auto r = remove_install(folder, std::nullopt); !r) return r;
    }
    if (auto r = make_dirs(folder); !r)
        return std::unexpected("cannot create " + folder + ": " + os_error(r.error()));
    // The marker is written before any payload file, so check_target accepts this folder again
    // when a broken install is retried.
    if (auto r = write_file(join(folder, kMarkerName), kRelease, false); !r)
        return std::unexpected("cannot write into " + folder + ": " + os_error(r.error()));

    const uint64_t n = kit.payload.size();
    uint64_t k = 0;
    for (const PayloadEntry* e : order) {
        std::string path = join(folder, e->name);
        std::string parent = parent_of(path);
        if (auto r = make_dirs(parent); !r)
            return std::unexpected("cannot create " + parent + ": " + os_error(r.error()));
        // Payload writes cover 0 up to below 90: with two entries they report 0 and 45. An empty
        // payload never enters the loop, so n is never 0 here.
        report(uint32_t(k * 90 / n), "Installing " + std::string(e->name) + "...");
        if (auto r = write_file(path, e->data(), e->executable); !r)
            return std::unexpected("cannot write " + path + ": " + os_error(r.error()));
        k++;
    }

    // Checked first so that the error names the setup program rather than the copy.
    if (access(kit.self.c_str(), R_OK) != 0)
        return std::unexpected("cannot find the setup program: " + os_error(errno));
    if (auto r = copy_file(kit.self, join(folder, kUninstallerName), true); !r)
        return std::unexpected("cannot write the uninstaller: " + os_error(r.error()));
    if (add_path) {
        report(93, "Adding the vextral command to your PATH...");
        if (auto r = edit_user_path(folder, true); !r) return r;
    }
    if (register_app) {
        report(97, "Adding Vextral to your installed apps...");
        if (auto r = update_uninstall_entry(folder, true, payload_bytes(kit.payload)); !r) return r;
    }
    report(100, "Installation complete.");
    return {};
}

std::string done_text(std::string_view folder, bool add_path) {
    // With PATH edited the command works in a new terminal; otherwise the full path is quoted.
    if (add_path) return "Installed. Open a NEW terminal and type:  vextral verify";
    return "Installed. To check it, run:  \"" + join(join(folder, "bin"), "vextral") + "\" verify";
}

void install_worker(const Kit& kit, std::string folder, bool add_path, Sender sender) {
    // Each report becomes a Progress message; the final Done or Failed message carries percent 0.
    auto r = install_kit(kit, folder, add_path, true, [&](uint32_t percent, std::string_view text) {
        sender.send({InstallMessage::Progress, percent, std::string(text)});
    });
    if (r) sender.send({InstallMessage::Done, 0, done_text(folder, add_path)});
    else sender.send({InstallMessage::Failed, 0, r.error()});
}

}  // namespace vx::setup
