#include "cli.h"

#include <cstdio>
#include <optional>

#include "fsutil.h"
#include "uninstall.h"

namespace vx::setup {

namespace {

void err_line(const std::string& s) {
    std::string line = s + "\n";
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
}

// The folder that --uninstall without a folder removes. A program in an install's folder, or one
// running as an install's uninstaller, removes only that install: once it is gone, the folder is
// still the uninstaller's own, which is refused, and never the default folder with another install.
std::string uninstall_folder(const Kit& kit) {
    auto self = kit.self == "/proc/self/exe" ? self_path() : std::expected<std::string, int>(kit.self);
    if (self) {
        std::string dir = parent_of(*self);
        if (is_file(join(dir, kMarkerName)) || self->substr(self->rfind('/') + 1) == kUninstallerName) return dir;
    }
    return default_target();
}

}  // namespace

void print_progress(uint32_t percent, std::string_view text) {
    char head[32];
    snprintf(head, sizeof head, "[setup %3u%%] ", unsigned(percent));
    err_line(head + std::string(text));
}

int run_command_line(const std::vector<std::string>& args, const Kit& kit, const Dialogs& dialogs) {
    bool quiet = false, add_path = true, register_app = true, remove = false;
    std::optional<std::string> folder;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        auto value_follows = [&] { return i + 1 < args.size() && !args[i + 1].starts_with("--"); };
        if (a == "--quiet") quiet = true;
        else if (a == "--no-path") add_path = false;
        else if (a == "--no-register") register_app = false;
        else if (a == "--target" && value_follows()) folder = args[++i];
        else if (a == "--uninstall") {
            remove = true;
            if (value_follows()) folder = args[++i];
        } else {
            fwrite(kUsage.data(), 1, kUsage.size(), stderr);
            return 2;
        }
    }

    if (!remove) {
        std::string target = folder ? *folder : default_target();
        auto r = install_kit(kit, target, add_path, register_app, print_progress);
        if (r) return 0;
        err_line("setup failed: " + r.error());
        return 1;
    }

    std::string target = folder ? *folder : uninstall_folder(kit);
    if (!quiet) {
        // Never remove anything without the user's word: with no display to ask on, refuse.
        if (!dialogs.open || !dialogs.open()) {
            err_line("uninstall refused: there is no display to ask whether to remove the Vextral toolchain from " +
                     target + "; add --quiet to remove it without asking");
            return 1;
        }
        if (!dialogs.ask("Remove the Vextral toolchain from " + target + "?")) return 1;
    }
    auto r = uninstall(target, kit.self);
    if (!quiet) dialogs.tell(r ? "Vextral was removed. Files you saved yourself were left where they are." : r.error());
    if (r) return 0;
    err_line("uninstall failed: " + r.error());
    return 1;
}

}  // namespace vx::setup
