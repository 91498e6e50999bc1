/*
 * Maps placeholder paths to host paths through environment variables, keeps a table of in-memory
 * virtual files in front of the host's files, and reads or writes whole files. A path matching a
 * virtual file always goes to the table first; other paths go to the host with backslashes turned
 * into "/". Writes share one Write state, so calls must run hc_wbegin, any number of hc_wput, then
 * hc_wend, one write at a time. Host writes go to a ".vxpart" file that hc_wend renames over the
 * target only when every step succeeded.
 */
#include "hc_files.h"
#include "hc_entry.h"
#include "hc_names.h"
#include "hc_out.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

Vfs g_vfs[VFS_MAX];
// Slots below this may be free (null path); vfs_set reuses the first free one before growing it.
int g_vfs_hw = 0;
static NameSlots g_vfs_paths(true);  // the live files by path
Sink g_sink = {-1, nullptr, 0};

namespace {

struct Placeholder {
  const char* name;
  const char* var;
};
const Placeholder PLACEHOLDERS[] = {
    {"__TARGET_PATH__", "HC_TARGET"},   {"__OUTPUT_PATH__", "HC_OUTPUT"},
    {"__TEST_INDEX__", "HC_TEST_INDEX"}, {"__LINK_JOB__", "HC_LINK_JOB"},
    {"__LINK_OUTPUT__", "HC_LINK_OUTPUT"},
};

// hc_host_path's answer for "__OUTPUT_PATH__.names" points here, so the next such call overwrites
// it.
char host_buf[HC_HOST_PATH_MAX];

// The current write.
struct Write {
  int slot = -1;        // virtual file being written, or -1
  std::string buf;      // its bytes
  int fd = -1;          // host file being written
  std::string target;   // host path
  std::string part;     // part file, empty when the target is written in place
  // Set by the first failing host write; later puts are skipped and hc_wend answers 0.
  bool failed = false;
};
Write g_w;

// Makes every prefix that ends before a '/', ignoring errors: "a/b/c.txt" makes "a" then "a/b".
// Starting at 1 keeps a leading '/' from asking for the empty path.
void make_parents(const std::string& path) {
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0777);
}

// Parent folders are made only after a first failed open, then the open is tried once more.
int open_write(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    make_parents(path);
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  }
  return fd;
}

}  // namespace

const char* hc_host_path(const char* path) {
  // Only names starting with "__" can be placeholders; an unset variable leaves the name
  // unchanged.
  if (strncmp(path, "__", 2) != 0) return path;
  for (const Placeholder& p : PLACEHOLDERS)
    if (strcmp(path, p.name) == 0) {
      const char* v = getenv(p.var);
      return v ? v : path;
    }
  if (strcmp(path, "__OUTPUT_PATH__.names") == 0) {
    const char* v = getenv("HC_OUTPUT");
    // The 6 is ".names", so with the NUL the formatted path always fits host_buf without
    // truncation.
    if (v && strlen(v) + 6 < HC_HOST_PATH_MAX) {
      snprintf(host_buf, sizeof host_buf, "%s.names", v);
      return host_buf;
    }
  }
  return path;
}

std::string hc_sys_path(const char* path) {
  std::string s = hc_host_path(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

bool hc_same_path(const char* a, const char* b) {
  for (;; a++, b++) {
    char x = *a == '\\' ? '/' : *a, y = *b == '\\' ? '/' : *b;
    if (x != y) return false;
    if (!x) return true;
  }
}

int vfs_find(const char* path) { return g_vfs_paths.find(path); }

int vfs_set(const char* path, const char* bytes, size_t n) {
  int i = vfs_find(path);
  if (i < 0) {
    // Stops at the first freed slot, or at g_vfs_hw when none is free, which then becomes a new
    // slot.
    for (i = 0; i < g_vfs_hw && g_vfs[i].path; i++) {}
    if (i == VFS_MAX) return 0;
    char* p = strdup(path);
    if (!p) return 0;
    if (i == g_vfs_hw) g_vfs_hw++;
    g_vfs[i] = {p, nullptr, 0};
    g_vfs_paths.put(p, i);
  }
  char* d = nullptr;
  // Zero bytes leave data nullptr, as Vfs requires; the old bytes are freed only after the copy.
  if (n) {
    d = (char*)malloc(n + 1);
    if (!d) return 0;
    memcpy(d, bytes, n);
    d[n] = 0;
  }
  free(g_vfs[i].data);
  g_vfs[i].data = d;
  g_vfs[i].n = n;
  return 1;
}

int vfs_clear(const char* path) {
  int i = vfs_find(path);
  if (i < 0) return 0;
  g_vfs_paths.drop(g_vfs[i].path);
  free(g_vfs[i].path);
  free(g_vfs[i].data);
  // A null path marks the slot free for vfs_set; g_vfs_hw is not lowered.
  g_vfs[i] = {nullptr, nullptr, 0};
  return 1;
}

char* hc_read_file(const char* path, size_t* n) {
  int slot = vfs_find(path);
  if (slot >= 0) {
    const Vfs& v = g_vfs[slot];
    // Even an empty virtual file gets a one-byte buffer holding the NUL, so success is never
    // nullptr.
    char* p = (char*)malloc(v.n + 1);
    if (!p) return nullptr;
    if (v.n) memcpy(p, v.data, v.n);
    p[v.n] = 0;
    *n = v.n;
    return p;
  }
  int fd = open(hc_sys_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  // A directory or failed fstat gives -1, so no buffer is made and the read answers nullptr.
  off_t size = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) ? lseek(fd, 0, SEEK_END) : -1;
  char* p = size >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? (char*)malloc((size_t)size + 1) : nullptr;
  size_t got = 0;
  // EINTR retries; an error or early end of file leaves got short, which fails the read below.
  while (p && got < (size_t)size) {
    ssize_t r = read(fd, p + got, (size_t)size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += (size_t)r;
  }
  close(fd);
  if (!p || got < (size_t)size) {
    free(p);
    return nullptr;
  }
  p[got] = 0;
  // The mark is dropped only when the path was given as the placeholder itself; the move carries
  // the NUL, hence the +1.
  if (strcmp(path, "__TARGET_PATH__") == 0 && got >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
    memmove(p, p + 3, got - 3 + 1);
    got -= 3;
  }
  *n = got;
  return p;
}

int hc_wbegin(const char* path) {
  g_w.slot = vfs_find(path);
  g_w.failed = false;
  g_w.fd = -1;
  if (g_w.slot >= 0) {
    g_w.buf.clear();
    return 1;
  }
  g_w.target = hc_sys_path(path);
  if (g_w.target.empty()) return 0;
  // A name that cannot be a plain file (a folder's) is opened as it is, to fail as it would.
  struct stat st;
  // lstat does not follow a link, so a link, device or pipe is written in place, as is a name
  // ending in '/'.
  bool in_place = g_w.target.back() == '/' || (lstat(g_w.target.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  // Only an existing plain file sets exists, so st still holds the mode that fchmod copies.
  bool exists = !in_place && lstat(g_w.target.c_str(), &st) == 0;
  g_w.part = in_place ? "" : g_w.target + ".vxpart";
  g_w.fd = open_write(in_place ? g_w.target : g_w.part);
  if (g_w.fd >= 0 && exists) fchmod(g_w.fd, st.st_mode & 07777);  // the file keeps its mode
  return g_w.fd >= 0;
}

void hc_wput(const void* bytes, size_t n) {
  // Virtual writes always succeed; host writes stop after the first failure.
  if (g_w.slot >= 0) g_w.buf.append((const char*)bytes, n);
  else if (g_w.fd >= 0 && !g_w.failed && n && !hc_write_all(g_w.fd, bytes, n)) g_w.failed = true;
}

int hc_wend() {
  if (g_w.slot >= 0) {
    vfs_set(g_vfs[g_w.slot].path, g_w.buf.data(), g_w.buf.size());
    g_w.slot = -1;
    return 1;
  }
  if (g_w.fd < 0) return 0;
  bool ok = !g_w.failed;
  // A failing close also fails the write, since buffered errors can surface there.
  if (close(g_w.fd) != 0) ok = false;
  g_w.fd = -1;
  if (!g_w.part.empty()) {
    // On any failure the part file is removed and the target stays as it was.
    if (ok && rename(g_w.part.c_str(), g_w.target.c_str()) != 0) ok = false;
    if (!ok) unlink(g_w.part.c_str());
  }
  return ok;
}
