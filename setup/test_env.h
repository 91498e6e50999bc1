// Test helpers: a private HOME and key store for each test, and a small kit to install.
#pragma once
#include <csignal>
#include <cstdlib>
#include <ftw.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fsutil.h"
#include "install.h"

namespace vx::setup::fixture {

// A temporary folder that becomes HOME; the variables that could lead elsewhere are cleared, so
// nothing reaches the real user's files.
struct TempHome {
    std::string root;
    TempHome() {
        char tmpl[] = "/tmp/vxsetup-test-XXXXXX";
        root = mkdtemp(tmpl);
        mkdir(path("home").c_str(), 0755);
        setenv("HOME", path("home").c_str(), 1);
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "LOCALAPPDATA", "VEXTRAL_REGISTRY"}) unsetenv(v);
    }
    ~TempHome() {
        nftw(root.c_str(), [](const char* p, const struct stat*, int flag, struct FTW*) {
            return flag == FTW_DP ? rmdir(p) : unlink(p);
        }, 16, FTW_DEPTH | FTW_PHYS);
    }
    std::string path(const std::string& rel) const { return root + "/" + rel; }
};

// A kit of named texts; the manifest lists every other file (digests are not read here).
struct FakeKit {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<PayloadEntry> table;
    std::string self_file;

    FakeKit(std::vector<std::pair<std::string, std::string>> f, const std::string& self) : files(std::move(f)) {
        std::string manifest;
        for (const auto& [name, data] : files) manifest += std::string(64, '0') + "  " + name + "\n";
        files.emplace_back("MANIFEST.sha256", manifest);
        std::sort(files.begin(), files.end());
        for (const auto& [name, data] : files) {
            auto* p = reinterpret_cast<const unsigned char*>(data.data());
            table.push_back({name, p, p + data.size(), name.starts_with("bin/")});
        }
        self_file = self;
        (void)write_file(self_file, std::string_view("the setup program"), true);
    }
    Kit kit() const { return Kit{table, self_file}; }
};

// Files in place of a small text file that a reader must refuse at once: a pipe with no writer,
// a link to an endless device or to the empty one, a file far larger than any list, a folder.
enum class Odd { Fifo, DevZero, DevNull, Huge, Folder };
inline void make_odd(const std::string& path, Odd kind) {
    unlink(path.c_str());
    switch (kind) {
    case Odd::Fifo: mkfifo(path.c_str(), 0600); break;
    case Odd::DevZero: symlink("/dev/zero", path.c_str()); break;
    case Odd::DevNull: symlink("/dev/null", path.c_str()); break;
    case Odd::Huge:  // 64 GiB, sparse; it begins like a key-store value
        (void)write_file(path, std::string_view("1\n"), false);
        (void)!truncate(path.c_str(), 1LL << 36);
        break;
    case Odd::Folder: mkdir(path.c_str(), 0755); break;
    }
}

// Runs body in a child process that is killed (SIGKILL) just before the n-th change it makes to a
// path under prefix, counting from 1; a change named refuse_what (under prefix) fails with
// refuse_err instead of being made. Answers how the child ended: Killed, or Finished when the body
// ran to its end before its n-th change.
struct KillAt {
    std::string prefix;
    std::string refuse_what;
    int refuse_err = 0;

    enum Ended { Killed, Finished, Failed };
    Ended run(int n, const std::function<void()>& body) const {
        pid_t pid = fork();
        if (pid < 0) return Failed;
        if (pid == 0) {
            state() = {this, n, 0};
            g_change_hook = [](std::string_view what, const std::string& path) {
                State& s = state();
                if (!path.starts_with(s.plan->prefix)) return 0;
                if (++s.seen == s.at) raise(SIGKILL);
                return what == s.plan->refuse_what ? s.plan->refuse_err : 0;
            };
            body();
            _exit(0);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return Killed;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Finished : Failed;
    }

private:
    struct State {
        const KillAt* plan;
        int at, seen;
    };
    static State& state() {
        static State s{};
        return s;
    }
};

inline std::string slurp(const std::string& path) {
    auto r = read_file(path);
    return r ? *r : "<missing>";
}

}  // namespace vx::setup::fixture
