/*
 * Gives the driver its private temporary folder, made with mkdtemp on the first call to temp_file
 * and removed at exit or on SIGINT, SIGTERM or SIGHUP. Temporary names come from one 16-bit
 * sequence, so the signal handler can rebuild every name instead of walking the folder. Whole
 * files are read into one growing buffer, and writes go to a part file that replace_file then
 * moves over the target. next_line splits captured logs, and relay_messages uses it to drop the
 * numeric answer lines.
 */
#include "files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <fcntl.h>
#include <unistd.h>

#include "driver.h"
#include "paths.h"
#include "process.h"

// Empty until the folder exists; make_temp_folder fills it once, and remove_temp_folder empties it
// again.
static char g_tmpdir[PATHMAX];
// Counts every name temp_file has tried; only its low 16 bits appear in a name.
static unsigned g_tmpseq;

// Everything in the private folder belongs to this run; what a failed path left behind goes too.
static void remove_temp_folder() {
  if (!g_tmpdir[0]) return;
  end_children();  // nothing may still be writing in the folder
  if (DIR* d = opendir(g_tmpdir)) {
    while (dirent* e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      char p[PATHMAX];
      // A path that would be cut short is skipped, not unlinked.
      if (snprintf(p, sizeof p, "%s/%s", g_tmpdir, e->d_name) < PATHMAX) unlink(p);
    }
    closedir(d);
  }
  rmdir(g_tmpdir);
  // Clearing it makes a second call return at once.
  g_tmpdir[0] = 0;
}

// Ctrl+C, a hang-up or a polite kill still ends the driver, but its temporary files go first. The
// names are known from the sequence, so the handler walks no folder and allocates nothing.
static void on_ending_signal(int sig) {
  end_children_now();
  // The suffixes that other code puts after a temporary name, each removed beside the plain name.
  static const char* const twins[] = {"", ".names", ".vextral", ".kelm", ".vxpart"};
  char p[PATHMAX + 32];
  size_t n = strlen(g_tmpdir);
  memcpy(p, g_tmpdir, n);
  // Twelve bytes and no NUL: the four zeros are rewritten per number and the suffix is copied in
  // at n + 12.
  memcpy(p + n, "/vxs0000.tmp", 12);
  // Names repeat after 0xffff, so 70000 calls still need only the 65536 names 0000 to ffff.
  unsigned last = g_tmpseq > 0xffff ? 0xffff : g_tmpseq;
  for (unsigned i = 0; i <= last; i++) {
    // For i = 0x1a2 the digits become "01a2", most significant first.
    for (int d = 0; d < 4; d++) p[n + 4 + d] = "0123456789abcdef"[(i >> (12 - 4 * d)) & 15];
    for (const char* t : twins) {
      size_t k = strlen(t);
      memcpy(p + n + 12, t, k + 1);
      unlink(p);
    }
  }
  rmdir(g_tmpdir);
  signal(sig, SIG_DFL);
  // With the default action back, the process ends with the signal's own status.
  raise(sig);
}

static void clean_up_on(int sig) {
  struct sigaction old;
  // A signal that was ignored, or already handled, keeps that setting.
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;  // keep an ignore
  struct sigaction sa = {};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

static bool make_temp_folder() {
  const char* base = getenv("TMPDIR");
  if (!base || !*base) base = "/tmp";
  // Temporary paths travel inside job files and artifacts, whose lines these bytes would break.
  if (unsafe_name(base)) {
    complain("cannot make a temporary file in %s: its name holds \"|\", \"%%\" or a line end", base);
    die(1);
  }
  char tmpl[PATHMAX];
  // At least 16 bytes of PATHMAX stay free for a file name after the folder.
  if (snprintf(tmpl, sizeof tmpl, "%s/vextral-XXXXXX", base) >= PATHMAX - 16) return false;
  if (!mkdtemp(tmpl)) return false;
  strcpy(g_tmpdir, tmpl);
  // Registered once, because this runs only while g_tmpdir is empty.
  atexit(remove_temp_folder);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) clean_up_on(sig);
  return true;
}

const char* temp_folder() { return g_tmpdir; }

void temp_file(char* out) {
  if (!g_tmpdir[0] && !make_temp_folder()) {
    complain("cannot make a temporary file");
    die(1);
  }
  // O_EXCL skips a name that is still taken after the sequence wraps; any other error stops the
  // search.
  for (int tries = 0; tries < 65536; tries++) {
    char name[16];
    snprintf(name, sizeof name, "vxs%04x.tmp", ++g_tmpseq & 0xffff);
    join(out, g_tmpdir, name);
    int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return;
    }
    if (errno != EEXIST) break;
  }
  complain("cannot make a temporary file");
  die(1);
}

char* slurp(const char* path, size_t* len) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Starts at 64 KiB and doubles: 200000 bytes need 65536, 131072, then 262144, plus one byte for
  // the NUL.
  size_t cap = 65536, n = 0;
  char* buf = must(static_cast<char*>(malloc(cap + 1)));
  for (;;) {
    if (n == cap) {
      cap *= 2;
      buf = must(static_cast<char*>(realloc(buf, cap + 1)));
    }
    ssize_t r = read(fd, buf + n, cap - n);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      free(buf);
      close(fd);
      return nullptr;
    }
    n += size_t(r);
  }
  close(fd);
  buf[n] = 0;
  if (len) *len = n;
  return buf;
}

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin.
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

int put_file(const char* path, const void* data, size_t n) {
  char part[PATHMAX];
  if (!part_name(part, path)) return 0;
  int fd = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  bool ok = write_all(fd, data, n);
  if (close(fd) != 0) ok = false;
  // On any failure the part file goes, and the target keeps its old bytes.
  if (ok && replace_file(part, path)) return 1;
  unlink(part);
  return 0;
}

void relay_file(const char* path) {
  size_t n = 0;
  char* s = slurp(path, &n);
  if (!s) return;
  // Flushing standard output first keeps earlier output ahead when both streams share a terminal.
  fflush(stdout);
  fwrite(s, 1, n, stderr);
  fflush(stderr);
  free(s);
}

bool next_line(const char* text, size_t n, size_t* at, const char** line, size_t* len) {
  if (*at >= n) return false;
  const char* s = text + *at;
  const char* e = static_cast<const char*>(memchr(s, '\n', n - *at));
  size_t k = e ? size_t(e - s) : n - *at;
  *at += k + 1;
  *line = s;
  *len = k > 0 && s[k - 1] == '\r' ? k - 1 : k;
  return true;
}

bool answer_line(const char* s, size_t n) {
  if (n == 0) return false;
  for (size_t i = 0; i < n; i++)
    if (!strchr("0123456789.-", s[i]) || s[i] == 0) return false;
  return true;
}

void relay_messages(const char* path) {
  size_t n = 0;
  char* s = slurp(path, &n);
  if (!s) return;
  fflush(stdout);
  const char* line;
  size_t len;
  for (size_t at = 0; next_line(s, n, &at, &line, &len);)
    if (len > 0 && !answer_line(line, len)) {
      fwrite(line, 1, len, stderr);
      fputc('\n', stderr);
    }
  fflush(stderr);
  free(s);
}
