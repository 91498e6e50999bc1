/*
 * Runs the driver binary in a fresh temporary kit and captures what it does. The TestKit
 * constructor lays out bin, seed, work and tmp under a new root, and the destructor deletes the
 * whole root. run and spawn add a private TMPDIR and start the driver in the work folder through
 * launch. run_capture waits for the process with a timeout and reads both streams back from
 * temporary files, while process_gone polls /proc until a process has ended.
 */
#include "test_kit.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
extern char** environ;

// Entries are applied in order. Each one first removes every inherited variable of the same name,
// then adds itself only if it contains '='. For example, "HOME" unsets HOME, and "TMPDIR=/x"
// replaces any earlier TMPDIR.
static std::vector<std::string> make_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.push_back(*e);
  for (const std::string& x : extra) {
    std::string name = x.substr(0, x.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
    if (x.find('=') != std::string::npos) env.push_back(x);
  }
  return env;
}

static pid_t launch(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::vector<std::string>& extra, int out_fd, int err_fd) {
  // The argument and environment pointer arrays are built before fork, so the child only has to
  // change directory, redirect its streams and exec.
  std::vector<std::string> env = make_env(extra);
  std::vector<char*> av, ev;
  for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const std::string& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Exit status 126 reports both a working folder that cannot be entered and a program that
    // cannot be executed.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execve(av[0], av.data(), ev.data());
    _exit(126);
  }
  return pid;
}

static std::string slurp_fd(int fd) {
  std::string s;
  // The child wrote through a shared file offset, which is left at the end, so the read must
  // rewind to the start first.
  lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
  return s;
}

Ran run_capture(const std::vector<std::string>& argv, const std::string& cwd,
                const std::vector<std::string>& env) {
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  pid_t pid = launch(argv, cwd, env, fileno(out), fileno(err));
  int st = 0;
  // Twenty seconds is far beyond any case here; a hang fails instead of stalling the suite.
  for (int i = 0; i < 2000; i++) {
    if (waitpid(pid, &st, WNOHANG) == pid) break;
    usleep(10000);
    if (i == 1999) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
    }
  }
  Ran r;
  // A process ended by a signal is reported as 128 plus the signal number, so the SIGKILL after
  // the timeout gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = slurp_fd(fileno(out));
  r.err = slurp_fd(fileno(err));
  fclose(out);
  fclose(err);
  return r;
}

TestKit::TestKit(bool with_floor, bool with_seed) {
  char tmpl[] = "/tmp/vxkit-XXXXXX";
  // Every other path in the kit is derived from root, which the destructor removes with all its
  // contents.
  root = mkdtemp(tmpl);
  work = root + "/work";
  tmp = root + "/tmp";
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/seed");
  fs::create_directories(work);
  fs::create_directories(tmp);
  // A hard link keeps /proc/self/exe inside this kit; a symbolic link would lead back to the
  // build's own kit.
  if (link(VX_DRIVER, driver().c_str()) != 0) fs::copy_file(VX_DRIVER, driver());
  if (with_floor) fs::create_symlink(VX_TEST_FLOOR, root + "/bin/hch");
  if (with_seed) {
    // The smallest seed compiler file that is enough for the driver to find its kit.
    std::ofstream(root + "/seed/compiler.hc") << "block|main_compile_only|0\nend||0\n";
  }
}

TestKit::~TestKit() {
  std::error_code ec;
  fs::remove_all(root, ec);
}

Ran TestKit::run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv = {driver()};
  argv.insert(argv.end(), args.begin(), args.end());
  // TMPDIR is placed first, so a caller's own TMPDIR entry, applied later, replaces it.
  std::vector<std::string> e = {"TMPDIR=" + tmp};
  e.insert(e.end(), env.begin(), env.end());
  return run_capture(argv, work, e);
}

pid_t TestKit::spawn(const std::vector<std::string>& args, int* out_fd) {
  int p[2];
  if (pipe(p) != 0) return -1;
  int null = open("/dev/null", O_WRONLY);
  std::vector<std::string> argv = {driver()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = launch(argv, work, {"TMPDIR=" + tmp}, p[1], null);
  // The parent closes its copy of the write end, so the reader sees end-of-file once the driver
  // and its children have exited.
  close(p[1]);
  close(null);
  *out_fd = p[0];
  return pid;
}

void TestKit::write(const std::string& rel, const std::string& text) const {
  fs::path p = fs::path(work) / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string TestKit::read(const std::string& rel) const {
  std::ifstream f(fs::path(work) / rel, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool TestKit::exists(const std::string& rel) const {
  // symlink_status makes a dangling symbolic link count as existing.
  return fs::exists(fs::symlink_status(fs::path(work) / rel));
}

bool TestKit::tmp_empty() const { return fs::is_empty(tmp); }

bool process_gone(pid_t pid) {
  for (int i = 0; i < 200; i++) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    stat >> id >> name >> state;
    // An empty state means the stat file could not be read, which happens once the process has
    // been reaped. Polling 200 times every 10 ms gives the two-second limit.
    if (state.empty() || state == "Z" || state == "X") return true;
    usleep(10000);
  }
  return false;
}
