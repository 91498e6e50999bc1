#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver.h"

extern char** environ;

// Children alive now. Compile batches are at most 64 wide; the rest is room for the runs beside.
constexpr int CHILD_MAX = 128;
static pid_t g_children[CHILD_MAX];

static void remember(pid_t p) {
  for (pid_t& c : g_children)
    if (c == 0) {
      c = p;
      return;
    }
}

static void forget(pid_t p) {
  for (pid_t& c : g_children)
    if (c == p) c = 0;
}

void end_children() {
  for (pid_t& c : g_children) {
    if (c == 0) continue;
    kill(c, SIGKILL);
    while (waitpid(c, nullptr, 0) < 0 && errno == EINTR) {
    }
    c = 0;
  }
}

void end_children_now() {
  for (pid_t c : g_children)
    if (c != 0) kill(c, SIGKILL);
}

void keep_children_with_us() {
  static bool done;
  if (!done) atexit(end_children);
  done = true;
}

void ensure_standard_handles() {
  for (int fd = 0; fd < 3; fd++)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (n >= 0 && n != fd) {
        dup2(n, fd);
        close(n);
      }
    }
}

static bool handed(const Hand* hand, int nhand, const char* entry) {
  for (int i = 0; i < nhand; i++) {
    size_t n = strlen(hand[i].name);
    if (strncmp(entry, hand[i].name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

// The child's environment: the driver's, without the handed names, then the handed values.
// Entries from `own` on were made here and are freed afterwards.
struct ChildEnv {
  char** env;
  size_t own;
};

static ChildEnv child_env(const Hand* hand, int nhand) {
  size_t n = 0;
  while (environ && environ[n]) n++;
  char** env = must(static_cast<char**>(calloc(n + size_t(nhand) + 1, sizeof(char*))));
  size_t k = 0;
  for (size_t i = 0; i < n; i++)
    if (!handed(hand, nhand, environ[i])) env[k++] = environ[i];
  size_t own = k;
  for (int i = 0; i < nhand; i++) {
    if (!hand[i].value) continue;
    size_t len = strlen(hand[i].name) + strlen(hand[i].value) + 2;
    env[k] = must(static_cast<char*>(malloc(len)));
    snprintf(env[k++], len, "%s=%s", hand[i].name, hand[i].value);
  }
  env[k] = nullptr;
  return {env, own};
}

static void free_env(ChildEnv e) {
  for (char** p = e.env + e.own; *p; p++) free(*p);
  free(e.env);
}

static int open_capture(const char* path) {
  if (!path) return -1;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) complain("cannot write %s", path);
  return fd;
}

// Only standard input, output and error cross into the child: every other descriptor closes,
// including any the driver inherited.
static void close_the_rest() {
  if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; fd++) close(fd);
}

// Why the child's exec failed; written by the child, which shares the driver's memory until it
// execs, and read once the driver runs again.
static volatile int g_exec_errno;

// The child's side between vfork and exec. It runs on the driver's memory and stack, so it makes
// system calls only: no allocation, no stdio, nothing that takes a lock.
[[noreturn]] static void become_child(const char* const* argv, char** env, int ofd, int efd,
                                      pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the driver went before the request took hold
  // A handler of the driver's must not run here: signals go back to their default actions
  // (an ignored one stays ignored) before they are let through.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < 32; sig++) {
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL &&
        now.sa_handler != SIG_IGN)
      sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if ((ofd >= 0 && dup2(ofd, 1) < 0) || (efd >= 0 && dup2(efd, 2) < 0)) {
    g_exec_errno = errno;
    _exit(127);
  }
  close_the_rest();
  execve(argv[0], const_cast<char* const*>(argv), env);
  g_exec_errno = errno;
  _exit(127);
}

// vfork: the child borrows the driver's memory until it execs, so no page tables are copied, and
// the driver sleeps until then, when an exec failure is already known. Every signal is held
// meanwhile, so none is handled on the borrowed stack. Gives the child (remembered, so it ends
// with the driver) or 0 with *e, why it could not start.
__attribute__((noinline)) static pid_t spawn(const char* const* argv, char** env, int ofd, int efd,
                                             int* e) {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  g_exec_errno = 0;
  pid_t parent = getpid();
  pid_t pid = vfork();
  if (pid == 0) become_child(argv, env, ofd, efd, parent);
  *e = pid < 0 ? errno : g_exec_errno;
  if (pid > 0 && *e != 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = 0;
  }
  if (pid > 0) remember(pid);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return pid < 0 ? 0 : pid;
}

pid_t start(const char* const* argv, const char* out, const char* err, const Hand* hand,
            int nhand) {
  fflush(stdout);
  fflush(stderr);
  int ofd = open_capture(out);
  if (out && ofd < 0) return 0;
  int efd = open_capture(err);
  if (err && efd < 0) {
    if (ofd >= 0) close(ofd);
    return 0;
  }
  ChildEnv env = child_env(hand, nhand);
  keep_children_with_us();
  int e = 0;
  pid_t pid = spawn(argv, env.env, ofd, efd, &e);
  if (ofd >= 0) close(ofd);
  if (efd >= 0) close(efd);
  free_env(env);
  if (pid > 0) return pid;
  complain("cannot start %s (error %lu)", argv[0], (unsigned long)e);
  return 0;
}

int finish(pid_t proc) {
  if (proc <= 0) return 127;
  int st = 0;
  pid_t r;
  while ((r = waitpid(proc, &st, 0)) < 0 && errno == EINTR) {
  }
  forget(proc);
  if (r < 0) return 1;
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return 1;
}

int run(const char* const* argv, const char* capture) { return finish(start(argv, capture, nullptr)); }

int run_program(const char* program, const char* cell, const char* const* rest, int nrest,
                const char* capture) {
  const char** argv = must(static_cast<const char**>(calloc(size_t(nrest) + 4, sizeof(char*))));
  argv[0] = g_floor;
  argv[1] = program;
  argv[2] = cell;
  for (int i = 0; i < nrest; i++) argv[3 + i] = rest[i];
  int rc = run(argv, capture);
  free(argv);
  return rc;
}

// The processors this process may run on (taskset and container limits narrow them), else the
// machine's count.
int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

void set_env(const char* name, const char* value) { setenv(name, value, 1); }

void clear_env(const char* name) { unsetenv(name); }
