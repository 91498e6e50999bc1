// jsrun: runs script files through the engine and prints what they logged.
//   jsrun FILE...          the files are the scripts of one run, in order, sharing one global
//                          scope; their message lines (console output, syntax errors, uncaught
//                          errors) go to standard output
//   jsrun --parse FILE...  parses each file alone and prints "FILE: ok" or "FILE: " and its one
//                          syntax error
// Exit status: 0 when the files were read (whatever the scripts did), 2 for a usage error or a
// file that cannot be read.
#include "js.h"

#include <cstdio>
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

static int parse_only(int argc, char** argv) {
  for (int i = 2; i < argc; i++) {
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
    js_parse_script(c, src.data(), src.size());
    std::printf("%s: %s\n", argv[i], c->perr ? c->err : "ok");
    js_ctx_free(c);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jsrun [--parse] FILE...\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--parse") == 0) return parse_only(argc, argv);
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
