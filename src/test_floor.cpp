// A stand-in floor for the driver's tests. It keeps the floor's command line and statuses, and:
// - with an entry cell beginning "main_compile", acts as the compiler: copies the file named by
//   HC_TARGET to the one named by HC_OUTPUT without its "//" comment lines, so a comment change
//   keeps the program's bytes; a source line "!fail TEXT" fails with messages on both streams;
//   "!empty" writes an empty program; "!sleep MS" waits first;
// - otherwise runs the cell's lines: say|TEXT|0 prints TEXT, env|NAME|0 prints the variable,
//   args|_|0 prints each argument, fds|_|0 prints the open descriptors above 2, pid|_|0 prints
//   the process id, sleep|_|MS waits, exit|_|N ends with N; then the answer line "0".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

static bool read_all(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

static std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < text.size()) {
    size_t e = text.find('\n', at);
    if (e == std::string::npos) e = text.size();
    std::string l = text.substr(at, e - at);
    while (!l.empty() && l.back() == '\r') l.pop_back();
    v.push_back(l);
    at = e + 1;
  }
  return v;
}

static int compile_mode() {
  const char* src = getenv("HC_TARGET");
  const char* out = getenv("HC_OUTPUT");
  if (!src || !out) {
    fprintf(stderr, "stand-in compiler: HC_TARGET or HC_OUTPUT is not set\n");
    return 2;
  }
  std::string text, prog;
  if (!read_all(src, &text)) {
    printf("cannot read the source\n1\n");
    return 1;
  }
  for (const std::string& l : lines_of(text)) {
    if (l.rfind("!fail", 0) == 0) {
      printf("compile error: %s\n3.5\n-1\n...\n", l.c_str() + 5);
      fprintf(stderr, "stand-in compiler stopped:%s\n", l.c_str() + 5);
      return 1;
    }
    if (l.rfind("!sleep ", 0) == 0) usleep(useconds_t(atoi(l.c_str() + 7)) * 1000);
    if (l == "!empty") {
      prog.clear();
      break;
    }
    if (l.rfind("//", 0) == 0 || l.rfind("!", 0) == 0) continue;
    prog += l + "\n";
  }
  FILE* f = fopen(out, "wb");
  if (!f) {
    fprintf(stderr, "stand-in compiler: cannot write %s\n", out);
    return 2;
  }
  fwrite(prog.data(), 1, prog.size(), f);
  fclose(f);
  printf("0\n");
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: hc_exec <artifact.hc> [entry] [--] [args...]\n");
    return 2;
  }
  std::string art;
  if (!read_all(argv[1], &art)) {
    fprintf(stderr, "hc_exec: cannot open %s\n", argv[1]);
    return 2;
  }
  std::string entry = argc > 2 ? argv[2] : "main";
  int first = 3;
  if (argc > 3 && !strcmp(argv[3], "--")) first = 4;
  if (entry.rfind("main_compile", 0) == 0) return compile_mode();
  std::vector<std::string> ls = lines_of(art);
  size_t at = ls.size(), blocks = 0;
  for (size_t i = 0; i < ls.size(); i++)
    if (ls[i].rfind("block|", 0) == 0) {
      blocks++;
      if (ls[i] == "block|" + entry + "|0") at = i;
    }
  if (at == ls.size()) {
    fprintf(stderr, "hc_exec: no block named '%s' in %s (%zu blocks).\n", entry.c_str(), argv[1],
            blocks);
    return 2;
  }
  for (size_t i = at + 1; i < ls.size() && ls[i].rfind("block|", 0) != 0; i++) {
    const std::string& l = ls[i];
    size_t p1 = l.find('|'), p2 = l.find('|', p1 + 1);
    if (p1 == std::string::npos || p2 == std::string::npos) continue;
    std::string tag = l.substr(0, p1), text = l.substr(p1 + 1, p2 - p1 - 1);
    long num = atol(l.c_str() + p2 + 1);
    if (tag == "say") printf("%s\n", text.c_str());
    else if (tag == "env") {
      const char* v = getenv(text.c_str());
      if (v) printf("%s=%s\n", text.c_str(), v);
      else printf("%s unset\n", text.c_str());
    } else if (tag == "args") {
      for (int k = first; k < argc; k++) printf("arg[%s]\n", argv[k]);
    } else if (tag == "fds") {
      DIR* d = opendir("/proc/self/fd");
      int self = dirfd(d);
      while (dirent* e = readdir(d)) {
        int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != self) printf("fd %d\n", fd);
      }
      closedir(d);
    } else if (tag == "pid") {
      printf("%d\n", int(getpid()));
    } else if (tag == "sleep") {
      fflush(stdout);
      usleep(useconds_t(num) * 1000);
    } else if (tag == "exit") {
      fflush(stdout);
      return int(num);
    }
    fflush(stdout);
  }
  printf("0\n");
  return 0;
}
