// jsrun: runs script files through the engine and prints what they logged.
//   jsrun FILE...          the files are the scripts of one run, in order, sharing one global
//                          scope; their message lines (console output, syntax errors, uncaught
//                          errors) go to standard output
//   jsrun --parse FILE...  parses each file alone and prints "FILE: ok" or "FILE: " and its one
//                          syntax error
//   jsrun --each [--budget N] FILE...
//                          runs each file alone as a run of its own, with at most N evaluation
//                          steps when given, and prints "FILE: " and the number of its lines
// Exit status: 0 when the files were read (whatever the scripts did), 2 for a usage error or a
// file that cannot be read.
#include "js.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static bool read_file(const char* path, std::string* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t k;
  while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, k);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Runs `each` on every file from argv[first] on, each with a fresh run state of its own.
template <class F>
static int per_file(int first, int argc, char** argv, F each) {
  for (int i = first; i < argc; i++) {
    std::string src;
    if (!read_file(argv[i], &src)) {
      std::fprintf(stderr, "jsrun: cannot read %s\n", argv[i]);
      return 2;
    }
    JCtx* c = js_ctx_new();
    if (!c) {
      std::fprintf(stderr, "jsrun: out of memory\n");
      return 2;
    }
    each(c, argv[i], src);
    std::fflush(stdout);  // a fault in a later file leaves every earlier answer shown
    js_ctx_free(c);
  }
  return 0;
}

static int parse_only(int argc, char** argv) {
  return per_file(2, argc, argv, [](JCtx* c, const char* path, const std::string& src) {
    js_parse_script(c, src.data(), src.size());
    std::printf("%s: %s\n", path, c->perr ? c->err : "ok");
  });
}

static int run_each(int argc, char** argv) {
  int first = 2;
  long budget = 0;
  if (argc > 3 && std::strcmp(argv[2], "--budget") == 0) {
    budget = std::atol(argv[3]);
    first = 4;
  }
  return per_file(first, argc, argv, [budget](JCtx* c, const char* path, const std::string& src) {
    if (budget > 0 && budget < JS_STEP_MAX) c->steps = JS_STEP_MAX - int32_t(budget);
    js_lib_install(c);
    js_exec(c, src.data(), src.size());
    std::printf("%s: %d\n", path, c->lines);
  });
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jsrun [--parse | --each [--budget N]] FILE...\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--parse") == 0) return parse_only(argc, argv);
  if (std::strcmp(argv[1], "--each") == 0) return run_each(argc, argv);
  // Sources stay alive for the whole run: syntax nodes and names point into them.
  std::string* srcs = new std::string[argc];
  for (int i = 1; i < argc; i++)
    if (!read_file(argv[i], &srcs[i])) {
      std::fprintf(stderr, "jsrun: cannot read %s\n", argv[i]);
      delete[] srcs;
      return 2;
    }
  JCtx* c = js_ctx_new();
  if (!c) {
    std::fprintf(stderr, "jsrun: out of memory\n");
    delete[] srcs;
    return 2;
  }
  js_lib_install(c);
  for (int i = 1; i < argc; i++) js_exec(c, srcs[i].data(), srcs[i].size());
  if (c->logn) std::fwrite(c->log, 1, c->logn, stdout);
  js_ctx_free(c);
  delete[] srcs;
  return 0;
}
