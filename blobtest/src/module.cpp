#include "module.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

Module g_mod;
static std::atomic<const char*> g_lastcell{nullptr};

// The runtime's report for the path: the path, a colon and the system's reason; status 2.
[[noreturn]] static void cannot_read(const char* what, int err) {
  errno = err;
  perror(what);
  exit(2);
}

char* readtext(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) cannot_read(path, errno);
  struct stat st;
  if (fstat(fileno(f), &st) != 0) cannot_read(path, errno);
  if (S_ISDIR(st.st_mode)) cannot_read(path, EISDIR);  // a folder opens, but is no file to read
  if (fseek(f, 0, SEEK_END) != 0) cannot_read(path, errno);
  long n = ftell(f);
  if (n < 0) cannot_read(path, errno);
  if (n > INT32_MAX - 1) {
    fprintf(stderr, "%s: the module is too large\n", path);
    exit(2);
  }
  rewind(f);
  char* buf = (char*)malloc((size_t)n + 1);
  if (!buf) { fprintf(stderr, "%s: out of memory\n", path); exit(2); }
  if (fread(buf, 1, (size_t)n, f) != (size_t)n) cannot_read("fread", ferror(f) ? errno : EIO);
  buf[n] = 0;
  fclose(f);
  return buf;
}

static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

static uint64_t number(const char* p) {
  while (space(*p)) p++;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + (uint64_t)(*p++ - '0');
  return v;
}

void parse_module(char* text) {
  Module& m = g_mod;
  m.text = text;
  for (char* line = text; *line;) {
    char* end = strchr(line, '\n');
    if (end) *end = 0;  // lines are read in place; the code digits end at the LF too
    if (!strncmp(line, "BLOB1 ", 6)) {
      m.size = number(line + 6);
      m.has_size = true;
    } else if (!strncmp(line, "BLOBOFF ", 8)) {
      if (m.nn >= MOD_CELLS) {
        fprintf(stderr, "bad module: more than %d cells\n", MOD_CELLS);
        exit(2);
      }
      const char* p = line + 8;
      while (space(*p)) p++;
      int k = 0;
      while (*p && !space(*p) && k < MOD_NAME - 1) m.names[m.nn][k++] = *p++;
      m.names[m.nn][k] = 0;
      m.offs[m.nn++] = number(p);
    } else if (!strncmp(line, "BLOB2 ", 6)) {
      m.digits = line + 6;
    }
    if (!end) break;
    line = end + 1;
    while (*line == '\n') line++;
  }
}

static int hexv(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const char* module_fault() {
  const Module& m = g_mod;
  if (!m.digits) return "no code line";
  const char* d = m.digits;
  for (uint64_t i = 0; i < 2 * m.size; i++) {
    if (!d[i] || d[i] == '\r') return "the code line is shorter than its size";
    if (hexv(d[i]) < 0) return "the code line holds a byte that is not a hexadecimal digit";
  }
  for (int i = 0; i < m.nn; i++)
    if (m.offs[i] >= m.size) return "a cell's offset lies outside the code";
  return nullptr;
}

void map_module() {
  Module& m = g_mod;
  if (m.size == 0) return;
  uint64_t room = (m.size + 4095) / 4096 * 4096;
  void* p = mmap(nullptr, room, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    fprintf(stderr, "cannot map %llu bytes of code: %s\n", (unsigned long long)m.size, strerror(errno));
    exit(2);
  }
  m.base = (uint8_t*)p;
  for (uint64_t i = 0; i < m.size; i++)
    m.base[i] = (uint8_t)(hexv(m.digits[2 * i]) * 16 + hexv(m.digits[2 * i + 1]));
}

void* entry(const char* name) {
  for (int i = 0; i < g_mod.nn; i++)
    if (!strcmp(g_mod.names[i], name)) return g_mod.base + g_mod.offs[i];
  fflush(stdout);
  fprintf(stderr, "no cell %s\n", name);
  exit(3);
}

uint64_t call_cell(const char* name, void* fn, uint64_t a, uint64_t b, uint64_t c, uint64_t d,
                   uint64_t e) {
  g_lastcell.store(name);
  using Cell = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
  return ((Cell)fn)(a, b, c, d, e);
}

void start_alarm(int seconds) {
  std::thread([seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // What the checks printed before the hang is kept: standard output sent to a file or a pipe
    // holds it in its buffer, which ending the process at once would drop. The main thread holds
    // the stream's lock only inside a print; then its line is not whole, and waiting for the lock
    // could wait for ever on a full pipe, so the alarm flushes only a stream it can take.
    if (ftrylockfile(stdout) == 0) {
      fflush_unlocked(stdout);
      funlockfile(stdout);
    }
    const char* last = g_lastcell.load();
    fprintf(stderr, "SPIN alarm fired on Linux; last cell entered: %s\n", last ? last : "?");
    fflush(stderr);
    _exit(9);
  }).detach();
}
