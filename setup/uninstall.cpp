#include "uninstall.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "fsutil.h"
#include "install.h"
#include "text.h"

namespace vx::setup {

namespace {

// Only a folder with this setup's marker file is removed; the refusal names the folder as given.
Status made_by_this_setup(const std::string& folder, std::string_view given) {
    if (is_file(join(folder, kMarkerName))) return {};
    return std::unexpected(std::string(given) + " is not a Vextral install made by this setup; nothing was removed");
}

}  // namespace

std::vector<std::string> manifest_paths(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        std::string_view line = text.substr(i, j == text.npos ? text.npos : j - i);
        i = j == text.npos ? text.size() : j + 1;
        size_t gap = line.find("  ");
        if (gap == line.npos) continue;
        std::string_view path = trim_ws(line.substr(gap + 2));
        if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find(':') != path.npos) continue;
        bool dotdot = false;
        size_t a = 0;
        while (a <= path.size()) {
            size_t b = path.find_first_of("/\\", a);
            if (b == path.npos) b = path.size();
            if (path.substr(a, b - a) == "..") dotdot = true;
            a = b + 1;
        }
        if (!dotdot) out.emplace_back(path);
    }
    return out;
}

void sort_deepest_first(std::vector<std::string>& folders) {
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return components(a).size() > components(b).size();
    });
}

Status remove_install(std::string_view folder_view, const std::optional<std::string>& keep) {
    std::string folder(folder_view);
    if (auto r = made_by_this_setup(folder, folder); !r) return r;
    auto text = read_file(join(folder, kManifestName));
    if (!text) return std::unexpected("cannot read the install's file list: " + os_error(text.error()));
    if (!valid_utf8(*text))
        return std::unexpected("cannot read the install's file list: stream did not contain valid UTF-8");
    std::vector<std::string> files = manifest_paths(*text);
    files.emplace_back(kUninstallerName);

    // Every file deleted must really lie inside the folder: a path that reaches outside through a
    // linked folder is passed over like a missing file.
    auto inside = [&](const std::string& dir) { return !link_out_of(folder, dir); };
    std::vector<std::string> folders;
    for (const std::string& rel : files) {
        std::string r = rel;
        std::replace(r.begin(), r.end(), '\\', '/');
        std::string path = join(folder, r);
        for (std::string up = parent_of(path);; up = parent_of(up)) {
            if (same_components(up, folder) || !starts_with_path(up, folder)) break;
            folders.push_back(up);
            if (up == "/" || up == ".") break;
        }
        if (!inside(parent_of(path))) continue;
        // A part file left by an install that was stopped midway is ours too.
        if (std::string part = path + std::string(kPartSuffix); is_file(part)) unlink(part.c_str());
        if (keep && same_path(*keep, path)) continue;
        if (!is_file(path)) continue;
        if (unlink(path.c_str()) == 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected("cannot remove " + path + " (is Vextral still running?): " + os_error(errno));
    }
    // The emptied kit folders go while the marker and the list still stand, so a removal stopped at
    // any point never leaves kit folders without the marker by which a removal or an install takes
    // the folder again.
    sort_deepest_first(folders);
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const auto& f : folders)
        if (inside(parent_of(f))) rmdir(f.c_str());
    for (std::string_view name : {kManifestName, kMarkerName}) {
        std::string path = join(folder, name);
        drop_part_file(path);
        unlink(path.c_str());
    }
    rmdir(folder.c_str());
    return {};
}

Status uninstall(std::string_view folder_view, const std::string& self) {
    // The same folder the install worked in, whatever ".." the path was given with.
    std::string folder = lexical_path(folder_view);
    if (auto r = made_by_this_setup(folder, folder_view); !r) return r;
    if (auto r = edit_user_path(folder, false); !r) return r;
    if (auto r = update_uninstall_entry(folder, false, 0); !r) return r;
    std::optional<std::string> keep;
    std::string own = join(folder, kUninstallerName);
    if (same_path(self, own)) keep = own;
    return remove_install(folder, keep);
}

}  // namespace vx::setup
