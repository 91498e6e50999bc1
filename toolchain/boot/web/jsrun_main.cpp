// jsrun: runs script files through the engine and prints what they logged.
//   jsrun [--budget N] FILE...
//                          the files are the scripts of one run, in order, sharing one global
//                          scope; their message lines (console output, syntax errors, uncaught
//                          errors) go to standard output. With --budget the run has N evaluation
//                          steps instead of a page's 50 000 000 (up to 2 000 000 000; benchmarks
//                          that need more than a page may take use it)
//   jsrun --parse FILE...  parses each file alone and prints "FILE: ok" or "FILE: " and its one
//                          syntax error
//   jsrun --each [--budget N] FILE...
//                          runs each file alone as a run of its own, with at most N evaluation
//                          steps when given, and prints "FILE: " and the number of its lines
//   jsrun --page HTML FILE...
//                          the files are the scripts of one js_run over the page HTML (their
//                          node is none); prints the message lines, then "nodes: " and the
//                          length of the answer's node list ("nodes: unchanged" for 0)
// Exit status: 0 when the files were read (whatever the scripts did), 2 for a usage error or a
// file that cannot be read.
#include "js.h"
#include "../bi_text.h"
#include "../hc_val.h"

Val hct_js_run(const Val* nodes, const Val* scripts, const Val* url);

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// read_file for a script named on the command line: says so when it cannot be read.
static bool read_script(const char* path, std::string* out) {
  if (read_file(path, out)) return true;
  std::fprintf(stderr, "jsrun: cannot read %s\n", path);
  return false;
}

// Runs `each` on every file from argv[first] on, each with a fresh run state of its own.
template <class F>
static int per_file(int first, int argc, char** argv, F each) {
  for (int i = first; i < argc; i++) {
    std::string src;
    if (!read_script(argv[i], &src)) return 2;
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

// Gives the run N evaluation steps (1 to 2 000 000 000) in place of JS_STEP_MAX: the counter
// starts below 0 for more.
static void set_budget(JCtx* c, long budget) {
  if (budget > 0 && budget <= 2000000000L) c->steps = int32_t(JS_STEP_MAX - budget);
}

static int run_each(int argc, char** argv) {
  int first = 2;
  long budget = 0;
  if (argc > 3 && std::strcmp(argv[2], "--budget") == 0) {
    budget = std::atol(argv[3]);
    first = 4;
  }
  return per_file(first, argc, argv, [budget](JCtx* c, const char* path, const std::string& src) {
    set_budget(c, budget);
    js_lib_install(c);
    js_exec(c, src.data(), src.size());
    std::printf("%s: %d\n", path, c->lines);
  });
}

static int run_page(int argc, char** argv) {
  std::string html;
  if (argc < 3 || !read_file(argv[2], &html)) {
    std::fprintf(stderr, "jsrun: cannot read the page\n");
    return 2;
  }
  Val nodes = hct_html_tree(reinterpret_cast<const uint8_t*>(html.data()), html.size());
  List* sl = hcl_new(4);
  for (int i = 3; i < argc; i++) {
    std::string src;
    if (!read_script(argv[i], &src)) return 2;
    List* one = hcl_new(2);
    hcl_push(one, v_float(-1));
    hcl_push(one, v_strn(src.data(), src.size()));
    hcl_push(sl, v_list(one));
  }
  Val scripts = v_list(sl), url = v_str("");
  Val r = hct_js_run(&nodes, &scripts, &url);
  const Val& log = r.list->items[1];
  std::fwrite(log.s, 1, log.slen, stdout);
  const Val& doc = r.list->items[0];
  if (doc.tag == V_LIST) std::printf("nodes: %llu\n", (unsigned long long)doc.list->n);
  else std::printf("nodes: unchanged\n");
  v_free(&r);
  v_free(&nodes);
  v_free(&scripts);
  v_free(&url);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: jsrun [--budget N | --parse | --each [--budget N] | --page HTML] FILE...\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--parse") == 0) return parse_only(argc, argv);
  if (std::strcmp(argv[1], "--each") == 0) return run_each(argc, argv);
  if (std::strcmp(argv[1], "--page") == 0) return run_page(argc, argv);
  int first = 1;
  long budget = 0;
  if (argc > 3 && std::strcmp(argv[1], "--budget") == 0) {
    budget = std::atol(argv[2]);
    first = 3;
  }
  // Sources stay alive for the whole run: syntax nodes and names point into them.
  std::vector<std::string> srcs(static_cast<size_t>(argc));
  for (int i = first; i < argc; i++)
    if (!read_script(argv[i], &srcs[size_t(i)])) return 2;
  JCtx* c = js_ctx_new();
  if (!c) {
    std::fprintf(stderr, "jsrun: out of memory\n");
    return 2;
  }
  set_budget(c, budget);
  js_lib_install(c);
  for (int i = first; i < argc; i++) js_exec(c, srcs[size_t(i)].data(), srcs[size_t(i)].size());
  if (c->logn) std::fwrite(c->log, 1, c->logn, stdout);
  js_ctx_free(c);
  return 0;
}
