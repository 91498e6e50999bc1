// Fleet worker processes: the parent's side (start, feed, read, collect) and the worker's side
// (job head, drive cell, captured output, per-tick batch and report, the stopping report).
//
// Pipe protocol, every integer an unsigned 64-bit and every number a double, little-endian:
//   job head  (parent -> worker, once):    L, n, ticks, lo, hi, start, then L name bytes
//   batch     (parent -> worker, a tick):  m, then m x (to, v)
//   report    (worker -> parent, a tick):  kind (1 done, 2 stopping), O, E, M, O output bytes,
//                                          E diagnostic bytes, M x (to, v)
// The parent writes tick t+1's batches only after reading every report of tick t, so the two
// sides never wait on each other in a circle.
//
// A worker is the floor's own program with the artifact and the entry word __vx_fleet_worker__,
// VX_FLEET_WORKER set in its environment only. It inherits its two pipes and standard error and
// nothing else, and dies with the floor (PR_SET_PDEATHSIG).
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hc_builtin.h"
#include "hc_entry.h"
#include "hc_fleet.h"
#include "hc_out.h"

extern char** environ;

FwWorkerState g_fww;

namespace {

constexpr size_t FW_CHUNK = 1 << 20;   // one pipe call moves at most this much
constexpr int FW_WAIT_MS = 10000;      // a collected worker gets this long to end
constexpr int FW_PIPE_BYTES = 65536;

struct FwBuf {
  char* p;
  uint64_t n, cap;
};

void fw_buf_put(FwBuf* b, const void* bytes, size_t n) {
  if (n > b->cap - b->n) {
    uint64_t room = b->cap ? b->cap : 4096;
    while (room - b->n < n) {
      if (room > (UINT64_MAX >> 1)) _exit(2);
      room *= 2;
    }
    char* p = (char*)realloc(b->p, room);
    if (!p) _exit(2);  // no memory for a buffer: the worker ends at once
    b->p = p;
    b->cap = room;
  }
  if (n) memcpy(b->p + b->n, bytes, n);
  b->n += n;
}

void put_u64(FwBuf* b, uint64_t v) {
  unsigned char t[8];
  for (int i = 0; i < 8; i++) t[i] = (unsigned char)(v >> (8 * i));
  fw_buf_put(b, t, 8);
}
void put_f64(FwBuf* b, double x) {
  uint64_t v;
  memcpy(&v, &x, 8);
  put_u64(b, v);
}
uint64_t get_u64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}
double get_f64(const unsigned char* p) {
  uint64_t v = get_u64(p);
  double x;
  memcpy(&x, &v, 8);
  return x;
}

bool fw_write_all(int fd, const void* bytes, size_t n) {
  const char* p = (const char*)bytes;
  while (n) {
    ssize_t w = write(fd, p, n < FW_CHUNK ? n : FW_CHUNK);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= (size_t)w;
  }
  return true;
}

bool fw_read_all(int fd, void* bytes, size_t n) {
  char* p = (char*)bytes;
  while (n) {
    ssize_t r = read(fd, p, n < FW_CHUNK ? n : FW_CHUNK);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

// ---- parent ----

struct FwWorker {
  pid_t pid;
  int to, from;
  uint64_t lo, hi;
};

// The worker's environment: the floor's own, with VX_FLEET_WORKER=1 (only the workers see it).
char** fw_env() {
  size_t n = 0;
  while (environ[n]) n++;
  char** env = (char**)hc_alloc((n + 2) * sizeof(char*));
  size_t k = 0;
  for (size_t i = 0; i < n; i++)
    if (strncmp(environ[i], "VX_FLEET_WORKER=", 16) != 0) env[k++] = environ[i];
  env[k++] = (char*)"VX_FLEET_WORKER=1";
  env[k] = nullptr;
  return env;
}

// Starts one worker; its standard input and output are new pipes, its standard error the
// floor's. A failed exec is reported back through a close-on-exec pipe, so it counts as a start
// that failed and the fleet stays on one core.
// The job head is written before the exec is awaited: the worker cannot have closed its input
// yet, so a worker that refuses its job shows as a stop, never as a start that failed.
bool fw_start(FwWorker* w, const char* self, char** env, const void* head, size_t headn) {
  int in[2], out[2], ex[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]); close(in[1]);
    return false;
  }
  if (pipe2(ex, O_CLOEXEC) != 0) {
    close(in[0]); close(in[1]); close(out[0]); close(out[1]);
    return false;
  }
  fcntl(in[1], F_SETPIPE_SZ, FW_PIPE_BYTES);
  fcntl(out[1], F_SETPIPE_SZ, FW_PIPE_BYTES);
  const char* argv[] = {self, g_artifact_path, FW_ENTRY, nullptr};
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    int a = fcntl(in[0], F_DUPFD_CLOEXEC, 3), b = fcntl(out[1], F_DUPFD_CLOEXEC, 3);
    if (a < 0 || b < 0 || dup2(a, 0) < 0 || dup2(b, 1) < 0) _exit(127);
    int e = fcntl(ex[1], F_DUPFD_CLOEXEC, 3);  // every other descriptor goes
    for (int fd = 3; fd < e; fd++) close(fd);
    if (e >= 0) close_range((unsigned)e + 1, ~0u, 0);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(self, (char* const*)argv, env);
    int err = errno;
    if (write(e, &err, sizeof err) < 0) {}
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(ex[1]);
  bool ok = pid > 0 && fw_write_all(in[1], head, headn);
  if (pid > 0) {
    int err;
    ssize_t r;
    while ((r = read(ex[0], &err, sizeof err)) < 0 && errno == EINTR) {}
    if (r > 0 || !ok) {  // the exec or the head failed
      if (!ok) kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ok = false;
    }
  }
  close(ex[0]);
  if (!ok) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  w->pid = pid;
  w->to = in[1];
  w->from = out[0];
  return true;
}

// Closes the worker's pipes (a worker waiting for its batch then ends with 0), waits for it up to
// FW_WAIT_MS and ends it after that; answers its exit status (128 + s for a signal s).
int fw_finish(FwWorker* w) {
  if (w->to >= 0) close(w->to);
  if (w->from >= 0) close(w->from);
  w->to = w->from = -1;
  if (w->pid <= 0) return 2;
  int st = 0;
  pid_t r = 0;
  timespec nap = {0, 100000};  // 0.1 ms, growing to 10 ms
  for (double waited = 0; (r = waitpid(w->pid, &st, WNOHANG)) == 0 && waited < FW_WAIT_MS;) {
    nanosleep(&nap, nullptr);
    waited += (double)nap.tv_nsec / 1e6;
    if (nap.tv_nsec < 10000000) nap.tv_nsec *= 2;
  }
  int status;
  if (r == 0) {  // did not end in time
    kill(w->pid, SIGKILL);
    waitpid(w->pid, nullptr, 0);
    status = 2;
  } else if (r < 0) {
    status = 2;
  } else if (WIFEXITED(st)) {
    status = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    status = 128 + WTERMSIG(st);
  } else {
    status = 2;
  }
  w->pid = 0;
  return status;
}

void fw_kill_all(FwWorker* ws, int k) {
  for (int i = 0; i < k; i++)
    if (ws[i].pid > 0) kill(ws[i].pid, SIGKILL);
  for (int i = 0; i < k; i++) fw_finish(&ws[i]);
}

bool fw_launch(FwWorker* ws, int count, const char* name, size_t namelen, uint64_t n,
               uint64_t ticks, uint64_t start) {
  char self[4096];
  ssize_t sl = readlink("/proc/self/exe", self, sizeof self);
  if (sl <= 0 || (size_t)sl >= sizeof self) return false;
  self[sl] = 0;
  char** env = fw_env();
  uint64_t each = n / (uint64_t)count, extra = n % (uint64_t)count, lo = 0;
  int started = 0;
  bool ok = true;
  for (int k = 0; k < count && ok; k++) {
    FwWorker& w = ws[k];
    w.lo = lo;
    w.hi = lo + each + ((uint64_t)k < extra ? 1 : 0);
    lo = w.hi;
    w.pid = 0;
    w.to = w.from = -1;
    FwBuf head{};
    put_u64(&head, namelen);
    put_u64(&head, n);
    put_u64(&head, ticks);
    put_u64(&head, w.lo);
    put_u64(&head, w.hi);
    put_u64(&head, start);
    // A worker refuses a name of FW_NAME_MAX bytes or more after reading the head alone, so
    // such a name is not sent: a huge one could not fit the pipe before the worker has gone.
    if (namelen < FW_NAME_MAX) fw_buf_put(&head, name, namelen);
    ok = fw_start(&w, self, env, head.p, head.n);
    free(head.p);
    if (ok) started++;
  }
  free(env);
  if (!ok) fw_kill_all(ws, started);
  return ok;
}

struct Report {
  uint64_t kind;
  char* out;
  char* err;
  unsigned char* msgs;
  uint64_t o, e, m;
};

bool read_report(int fd, Report* r) {
  unsigned char h[32];
  *r = Report{};
  if (!fw_read_all(fd, h, 32)) return false;
  r->kind = get_u64(h);
  r->o = get_u64(h + 8);
  r->e = get_u64(h + 16);
  r->m = get_u64(h + 24);
  if (r->o > SIZE_MAX / 2 || r->e > SIZE_MAX / 2 || r->m > SIZE_MAX / 32) return false;
  r->out = (char*)malloc(r->o + 1);
  r->err = (char*)malloc(r->e + 1);
  r->msgs = (unsigned char*)malloc(r->m * 16 + 1);
  return r->out && r->err && r->msgs && fw_read_all(fd, r->out, r->o) &&
         fw_read_all(fd, r->err, r->e) && fw_read_all(fd, r->msgs, r->m * 16);
}

void free_report(Report* r) {
  free(r->out);
  free(r->err);
  free(r->msgs);
  *r = Report{};
}

// Diagnostics pass through eout like every byte the floor writes to standard error.
void write_diagnostics(const char* p, uint64_t n) {
  while (n) {
    int part = n < FW_CHUNK ? (int)n : (int)FW_CHUNK;
    eout("%.*s", part, p);
    p += part;
    n -= (uint64_t)part;
  }
}

// The worker that holds a cell: the first `extra` workers hold each + 1 cells.
int worker_of(uint64_t id, uint64_t each, uint64_t extra) {
  uint64_t split = extra * (each + 1);
  return (int)(id < split ? id / (each + 1) : extra + (id - split) / each);
}

}  // namespace

int fw_run(const char* name, size_t namelen, uint64_t n, uint64_t start, uint64_t ticks, int count,
           FleetBox* boxes, int* status) {
  FwWorker ws[FW_MAX];
  struct sigaction ign{}, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);  // a dead worker shows as a failed write, not a dead floor
  if (!fw_launch(ws, count, name, namelen, n, ticks, start)) {
    sigaction(SIGPIPE, &old, nullptr);
    return FW_NOSTART;
  }
  uint64_t each = n / (uint64_t)count, extra = n % (uint64_t)count;
  FwBuf batch[FW_MAX] = {};
  uint64_t nmsg[FW_MAX] = {};
  for (int k = 0; k < count; k++)
    for (uint64_t id = ws[k].lo; id < ws[k].hi; id++)
      for (uint64_t i = 0; i < boxes[id].n; i++) {
        put_u64(&batch[k], id);
        put_f64(&batch[k], boxes[id].v[i]);
        nmsg[k]++;
      }
  int result = FW_FINISHED;
  for (uint64_t t = start; t < ticks && result == FW_FINISHED; t++) {
    for (int k = 0; k < count; k++) {
      unsigned char c[8];
      for (int i = 0; i < 8; i++) c[i] = (unsigned char)(nmsg[k] >> (8 * i));
      // A failed write shows when this worker's report is read.
      if (fw_write_all(ws[k].to, c, 8)) fw_write_all(ws[k].to, batch[k].p, batch[k].n);
      batch[k].n = 0;
      nmsg[k] = 0;
    }
    for (int k = 0; k < count; k++) {
      Report r;
      bool got = read_report(ws[k].from, &r);
      if (got) {
        if (r.o) out_bytes(r.out, r.o);
        if (r.e) {
          out_flush();
          write_diagnostics(r.err, r.e);
        }
      }
      if (!got || r.kind != 1) {
        int s = fw_finish(&ws[k]);
        if (!got) {
          eout("a fleet worker stopped unexpectedly (status %d)\n", s);
          if (s == 0) s = 2;
        }
        free_report(&r);
        for (int j = 0; j < count; j++)
          if (j != k) {
            if (ws[j].pid > 0) kill(ws[j].pid, SIGKILL);
          }
        for (int j = 0; j < count; j++)
          if (j != k) fw_finish(&ws[j]);
        *status = s;
        result = FW_STOPPED;
        break;
      }
      for (uint64_t i = 0; i < r.m; i++) {
        uint64_t to = get_u64(r.msgs + 16 * i);
        if (to >= n) continue;  // a worker checks its sends against the fleet; never reached
        int w = worker_of(to, each, extra);
        put_u64(&batch[w], to);
        fw_buf_put(&batch[w], r.msgs + 16 * i + 8, 8);
        nmsg[w]++;
      }
      free_report(&r);
    }
    out_flush();
  }
  if (result == FW_FINISHED)
    for (int k = 0; k < count; k++) fw_finish(&ws[k]);
  for (int k = 0; k < count; k++) free(batch[k].p);
  sigaction(SIGPIPE, &old, nullptr);
  return result;
}

// ---- worker ----

namespace {

FwBuf g_wout, g_werr;

void cap_out(const char* p, size_t n) { fw_buf_put(&g_wout, p, n); }
void cap_err(const char* p, size_t n) { fw_buf_put(&g_werr, p, n); }

bool send_report(uint64_t kind, bool with_msgs) {
  FwBuf r{};
  uint64_t m = with_msgs ? g_fleet.qn : 0;
  put_u64(&r, kind);
  put_u64(&r, g_wout.n);
  put_u64(&r, g_werr.n);
  put_u64(&r, m);
  fw_buf_put(&r, g_wout.p, g_wout.n);
  fw_buf_put(&r, g_werr.p, g_werr.n);
  for (uint64_t i = 0; i < m; i++) {
    put_u64(&r, g_fleet.qto[i]);
    put_f64(&r, g_fleet.qv[i]);
  }
  bool ok = fw_write_all(1, r.p, r.n);
  free(r.p);
  return ok;
}

void fw_worker_atexit() {
  if (g_fww.on && !g_fww.finished) send_report(2, false);
}

// Reads the job head and the name and appends the drive cell to the artifact's text.
int fw_worker_setup(char** text, size_t* len) {
  unsigned char h[48];
  if (!fw_read_all(0, h, 48)) _exit(2);
  uint64_t L = get_u64(h);
  if (L >= FW_NAME_MAX) _exit(2);
  if (!fw_read_all(0, g_fww.name, L)) _exit(2);
  g_fww.name[L] = 0;
  g_fww.n = get_u64(h + 8);
  g_fww.ticks = get_u64(h + 16);
  g_fww.lo = get_u64(h + 24);
  g_fww.hi = get_u64(h + 32);
  g_fww.start = get_u64(h + 40);
  // A job that does not describe a share of a fleet is broken.
  if (g_fww.n < 1 || (double)g_fww.n > FLEET_CELLS_MAX || g_fww.lo >= g_fww.hi ||
      g_fww.hi > g_fww.n || g_fww.start >= g_fww.ticks || (double)g_fww.ticks > FW_TICKS_MAX)
    _exit(2);
  g_fww.on = 1;
  atexit(fw_worker_atexit);
  char cell[2 * 3 * FW_NAME_MAX + 256];
  size_t cn = fw_drive_cell(g_fww.name, L, cell, sizeof cell);
  char* joined = (char*)malloc(*len + cn + 1);
  if (!joined) _exit(2);
  memcpy(joined, *text, *len);
  memcpy(joined + *len, cell, cn);
  joined[*len + cn] = 0;
  free(*text);
  *text = joined;
  *len += cn;
  unsetenv("VX_FLEET_WORKER");
  g_out_capture = cap_out;
  g_err_capture = cap_err;
  return 0;
}

[[maybe_unused]] const bool hooked = (g_fleet_worker_setup = fw_worker_setup, true);

// The name as a text field of the artifact: bytes the loader would take as structure (the field
// bar, the escape sign, line breaks and other control bytes) go as %XX escapes, and a name that is
// exactly "_" (the empty-text mark) is escaped too.
size_t put_name(const char* name, size_t len, char* out) {
  static const char hex[] = "0123456789ABCDEF";
  size_t k = 0;
  bool lone = len == 1 && name[0] == '_';
  for (size_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)name[i];
    if (c == '|' || c == '%' || c < 0x20 || c == 0x7f || lone) {
      out[k++] = '%';
      out[k++] = hex[c >> 4];
      out[k++] = hex[c & 15];
    } else {
      out[k++] = (char)c;
    }
  }
  return k;
}

}  // namespace

size_t fw_drive_cell(const char* name, size_t len, char* out, size_t room) {
  if (room < 6 * len + 256) return 0;
  size_t k = 0;
  auto lit = [&](const char* s) {
    size_t n = strlen(s);
    memcpy(out + k, s, n);
    k += n;
  };
  lit("\nblock|__vx_fleet_worker__|0\njunction|_|1\npulse_str|");
  k += put_name(name, len, out + k);
  lit("|0\npulse|_|1\npulse|_|1\nbuiltin|fleet_step|3\ngate|_|2\nbuiltin|fleet_id|0\n"
      "builtin|fleet_tick|0\ndispatch|");
  k += put_name(name, len, out + k);
  lit("|2\ndiscard|_|0\nroute|_|1\njunction|_|2\npulse|_|0.0\noutput|_|0\nend||0\n");
  out[k] = 0;
  return k;
}

void fw_worker_receive() {
  unsigned char c[16];
  if (!fw_read_all(0, c, 8)) {  // the parent is gone or closed the pipe
    g_fww.finished = 1;
    _exit(0);
  }
  uint64_t m = get_u64(c);
  for (uint64_t id = g_fww.lo; id < g_fww.hi; id++) g_fleet.boxes[id].n = 0;
  for (uint64_t i = 0; i < m; i++) {
    if (!fw_read_all(0, c, 16)) _exit(2);
    uint64_t to = get_u64(c);
    if (to < g_fww.lo || to >= g_fww.hi) _exit(2);
    if (!fleet_box_push(&g_fleet.boxes[to], get_f64(c + 8))) _exit(2);
  }
}

void fw_worker_end_tick() {
  if (!send_report(1, true)) {
    g_fww.finished = 1;
    _exit(0);
  }
  g_wout.n = 0;
  g_werr.n = 0;
  g_fleet.qn = 0;
}
