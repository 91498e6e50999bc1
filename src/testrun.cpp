// test: every test block of a file built as its own program, then run one after another.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "compile.h"
#include "files.h"
#include "paths.h"
#include "process.h"
#include "project.h"
#include "verbs.h"

// A single job slot reused by each sequential single-file test build.
static Job g_test_job;

int build_test(const char* src, bool linked, int k, const char* out, const char* names) {
  // Programs with imports are built by the linker, which is given the test number and the names
  // file directly.
  if (linked) return link_build(src, out, k, names, nullptr);
  static char asrc[PATHMAX], index[PATHMAX], list[PATHMAX];
  if (!full_path(asrc, src)) {
    complain("cannot resolve the path %s", src);
    return 1;
  }
  // The test number k is passed to the compiler through a small file holding it.
  if (!number_file(index, k)) {
    unlink(index);
    return 1;
  }
  Job* job = &g_test_job;
  // Compiles the absolute source with the "main_compile_test" entry, which builds only test k into
  // out.
  job_start(job, "main_compile_test", asrc, out, index);
  int compiled = job_finish(job);
  job_forget(job);
  unlink(index);
  // The compiler leaves its list of tests beside out. When names is given, the list goes to names;
  // the file beside out is removed either way.
  names_twin(list, out);
  bool listed = names ? replace_file(list, names) : false;
  unlink(list);
  if (!compiled) {
    complain("could not compile %s", src);
    return 1;
  }
  // A compiler that says it succeeded but wrote no list has not told which tests there are.
  if (names && !listed) {
    complain("cannot read the list of tests");
    return 1;
  }
  return 0;
}

void indent_file(const char* path) {
  size_t n = 0;
  char* s = slurp(path, &n);
  if (!s) return;
  const char* line;
  size_t len;
  for (size_t at = 0; next_line(s, n, &at, &line, &len);)
    if (len > 0) say("        %.*s", int(len), line);
  free(s);
}

// The k-th line of the list (from 0).
static void test_name(const char* list, int k, const char** name, int* len) {
  const char* p = list;
  for (int i = 0; i < k; i++) p = strchr(p, '\n') + 1;
  *name = p;
  *len = int(strchr(p, '\n') - p);
}

// A new temporary file's path, kept as small as its name.
static char* temp_program() {
  char path[PATHMAX];
  temp_file(path);
  return must(strdup(path));
}

// Builds tests 1 to count-1 of a single file side by side; 1 when every one compiled.
static int build_rest(const char* file, const char* afile, int count, char** programs) {
  static Job jobs[JOB_LIMIT];
  static char index[JOB_LIMIT][PATHMAX];
  int width = processors() > JOB_LIMIT ? JOB_LIMIT : processors();
  bool ok = true;
  for (int from = 1; from < count && ok; from += width) {
    int to = from + width < count ? from + width : count;
    bool written[JOB_LIMIT];
    for (int k = from; k < to; k++) {
      programs[k] = temp_program();
      written[k - from] = number_file(index[k - from], k);
      if (written[k - from]) job_start(&jobs[k - from], "main_compile_test", afile, programs[k],
                                       index[k - from]);
    }
    for (int k = from; k < to; k++) {
      Job* job = &jobs[k - from];
      // A test whose number file could not be written never started a job, so it counts as a
      // failure and is not forgotten.
      bool compiled = written[k - from] && job_finish(job);
      if (!compiled) {
        complain("could not compile %s", file);
        ok = false;
      }
      char list[PATHMAX];
      names_twin(list, programs[k]);
      // Only the first build's list is kept, so the lists produced by the later builds are
      // removed.
      unlink(list);
      unlink(index[k - from]);
      if (written[k - from]) job_forget(job);
    }
  }
  return ok;
}

int cmd_test(int argc, char** argv) {
  if (argc > 1) return usage_error("test takes one file");
  static char file[PATHMAX], afile[PATHMAX];
  if (argc == 1) copy_path(file, argv[0]);
  else if (!project_entry(file))
    return usage_error("test takes a .vextral file (or run it in a project folder)");
  if (!is_file(file)) {
    complain("there is no file named %s", file);
    return 1;
  }
  bool linked = has_import(file);
  char first[PATHMAX], list_file[PATHMAX];
  temp_file(first);
  temp_file(list_file);
  // Building test 0 also produces the list of test names, and that list decides how many tests
  // there are.
  if (build_test(file, linked, 0, first, list_file) != 0) {
    unlink(first);
    unlink(list_file);
    return 1;
  }
  size_t n = 0;
  char* list = slurp(list_file, &n);
  unlink(list_file);
  if (!list) {  // the build said it succeeded, so only a list that cannot be read is left
    complain("cannot read the list of tests");
    unlink(first);
    return 1;
  }
  int count = 0;
  // Only lines that end in a newline are counted, so a final line without one is not counted as a
  // test.
  for (size_t i = 0; i < n; i++) count += list[i] == '\n';
  say("test  %s", file);
  if (count == 0) {
    say("  no test blocks in this file");
    free(list);
    unlink(first);
    return 0;
  }
  // calloc leaves unbuilt slots null, so cleanup can skip them when the builds stop early.
  char** programs = must(static_cast<char**>(calloc(size_t(count), sizeof(char*))));
  programs[0] = must(strdup(first));
  bool ok = true;
  if (linked) {
    for (int k = 1; k < count && ok; k++) {
      programs[k] = temp_program();
      ok = build_test(file, true, k, programs[k], nullptr) == 0;
    }
  } else if (count > 1) {
    // Single-file tests 1 and up are compiled side by side, while linked builds above run one
    // after another.
    ok = full_path(afile, file) && build_rest(file, afile, count, programs);
  }
  int passed = 0, failed = 0;
  if (ok) {
    char out[PATHMAX], err[PATHMAX];
    for (int k = 0; k < count; k++) {
      temp_file(out);
      temp_file(err);
      // Each test program runs its main cell under the floor, and exit status 0 means it passed.
      // Only standard error is shown, and only for a failure.
      const char* argv2[] = {g_floor, programs[k], "main", nullptr};
      int rc = finish(start(argv2, out, err));
      const char* name;
      int len;
      test_name(list, k, &name, &len);
      if (rc == 0) {
        say("  PASS  %.*s", len, name);
        passed++;
      } else {
        say("  FAIL  %.*s", len, name);
        indent_file(err);
        failed++;
      }
      unlink(out);
      unlink(err);
    }
  }
  for (int k = 0; k < count; k++)
    if (programs[k]) {
      unlink(programs[k]);
      free(programs[k]);
    }
  free(programs);
  free(list);
  // A build failure returns 1 without a summary line, because complain has already said what went
  // wrong.
  if (!ok) return 1;
  const char* noun = count == 1 ? "test" : "tests";
  if (failed == 0) {
    say("  %d %s, all passed", count, noun);
    return 0;
  }
  say("  %d %s: %d passed, %d failed", count, noun, passed, failed);
  return 1;
}
