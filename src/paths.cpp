#include "paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver.h"
#include "files.h"

static bool fits(const char* a, const char* b, const char* c) {
  return strlen(a) + strlen(b) + strlen(c) < size_t(PATHMAX);
}

void join(char* out, const char* a, const char* b) {
  const char* sep = (*a && is_sep(a[strlen(a) - 1])) ? "" : "/";
  if (!fits(a, sep, b)) {
    complain("path too long: %s", a);
    die(1);
  }
  char tmp[PATHMAX];  // out may be a or b
  size_t na = strlen(a), ns = strlen(sep), nb = strlen(b);
  memcpy(tmp, a, na);
  memcpy(tmp + na, sep, ns);
  memcpy(tmp + na + ns, b, nb + 1);
  memcpy(out, tmp, na + ns + nb + 1);
}

void copy_path(char* out, const char* s) {
  size_t n = strlen(s);
  if (n >= size_t(PATHMAX)) {
    complain("path too long: %s", s);
    die(1);
  }
  memmove(out, s, n + 1);
}

bool is_sep(char c) { return c == '/'; }

const char* base_name(const char* p) {
  const char* s = strrchr(p, '/');
  return s ? s + 1 : p;
}

void dir_of(char* out, const char* p) {
  const char* s = strrchr(p, '/');
  if (!s) {
    strcpy(out, ".");
    return;
  }
  size_t n = size_t(s - p) + 1;
  if (n >= size_t(PATHMAX)) n = PATHMAX - 1;  // p itself fits PATHMAX wherever it comes from
  memmove(out, p, n);
  out[n] = 0;
  while (n > 1 && is_sep(out[n - 1])) out[--n] = 0;
}

bool ends_with(const char* s, const char* suffix) {
  size_t a = strlen(s), b = strlen(suffix);
  return a >= b && strcasecmp(s + a - b, suffix) == 0;
}

bool is_file(const char* p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const char* p) {
  struct stat st;
  return stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

// The absolute form is the working folder joined with a relative path, with empty and "."
// parts dropped. ".." stays for the kernel to resolve: folding it by text would be wrong after a
// symbolic link.
bool full_path(char* out, const char* p) {
  if (!*p) return false;
  char raw[2 * PATHMAX];
  size_t n = 0;
  if (p[0] != '/') {
    if (!getcwd(raw, PATHMAX)) return false;
    n = strlen(raw);
    raw[n++] = '/';
  }
  size_t pl = strlen(p);
  if (n + pl >= sizeof raw) return false;
  memcpy(raw + n, p, pl + 1);
  size_t o = 0;
  for (const char* c = raw; *c;) {
    while (*c == '/') c++;
    const char* e = c;
    while (*e && *e != '/') e++;
    size_t len = size_t(e - c);
    if (len == 0 || (len == 1 && c[0] == '.')) {
      c = e;
      continue;
    }
    if (o + 1 + len >= size_t(PATHMAX)) return false;
    out[o++] = '/';
    memcpy(out + o, c, len);
    o += len;
    c = e;
  }
  if (o == 0) out[o++] = '/';
  out[o] = 0;
  return true;
}

void resolve_dots(char* out, const char* p) {
  // The end of the last ".." part: the kernel resolves everything up to it, past any symbolic
  // link; what follows it stays as written.
  size_t cut = 0;
  for (size_t i = 0; p[i]; i++)
    if (p[i] == '.' && p[i + 1] == '.' && (i == 0 || p[i - 1] == '/') && (!p[i + 2] || p[i + 2] == '/'))
      cut = i + 2;
  char head[PATHMAX], real[PATH_MAX];
  if (cut == 0 || cut >= sizeof head) {
    copy_path(out, p);
    return;
  }
  memcpy(head, p, cut);
  head[cut] = 0;
  if (!realpath(head, real) || strlen(real) + strlen(p + cut) >= size_t(PATHMAX)) {
    copy_path(out, p);
    return;
  }
  size_t n = strcmp(real, "/") == 0 && p[cut] ? 0 : strlen(real);  // no "//" after the root
  memmove(out + n, p + cut, strlen(p + cut) + 1);  // out may be p: the tail first
  memcpy(out, real, n);
}

bool same_file(const char* a, const char* b) {
  struct stat x, y;
  return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

void make_dir(const char* p) { mkdir(p, 0777); }

void make_parents(const char* file) {
  char d[PATHMAX];
  dir_of(d, file);
  for (char* c = d + 1; *c; c++) {
    if (!is_sep(*c)) continue;
    *c = 0;
    if (!is_dir(d)) make_dir(d);
    *c = '/';
  }
  if (!is_dir(d)) make_dir(d);
}

// A move across file systems becomes a copy into a part file beside the target and a rename, so
// the target is never seen half written.
static bool copy_over(const char* from, const char* to) {
  char part[PATHMAX];
  if (!part_name(part, to)) return false;
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    ok = write_all(out, buf, size_t(r));
  }
  close(in);
  if (out >= 0 && close(out) != 0) ok = false;
  if (ok && rename(part, to) == 0 && unlink(from) == 0) return true;
  if (out >= 0) unlink(part);
  return false;
}

bool replace_file(const char* from, const char* to) {
  if (rename(from, to) == 0) return true;
  return errno == EXDEV && copy_over(from, to);
}

void default_output(char* out, const char* src) {
  size_t n = strlen(src);
  if (ends_with(src, ".vextral")) n -= 8;
  if (n + 3 >= size_t(PATHMAX)) {
    complain("path too long: %s", src);
    die(1);
  }
  char tmp[PATHMAX];
  memcpy(tmp, src, n);
  memcpy(tmp + n, ".hc", 4);
  memcpy(out, tmp, n + 4);
}

bool add_suffix(char* out, const char* path, const char* suffix) {
  size_t n = strlen(path), k = strlen(suffix);
  if (n + k >= size_t(PATHMAX)) return false;
  memmove(out, path, n);
  memcpy(out + n, suffix, k + 1);
  return true;
}

bool part_name(char* out, const char* target) { return add_suffix(out, target, ".vxpart"); }

void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, long(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
