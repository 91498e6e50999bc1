// fmt: trims the blanks, tabs and carriage returns at the ends of lines, but only when the file
// still compiles to the same bytes, so a blank inside a string literal is never lost.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "compile.h"
#include "files.h"
#include "paths.h"
#include "project.h"
#include "sha256.h"
#include "verbs.h"

static Job g_module_job;

int module_bytes(const char* src, const char* out) {
  static char asrc[PATHMAX];
  if (!full_path(asrc, src)) return 0;
  Job* job = &g_module_job;
  job_start(job, "main_compile_artifact", asrc, out, nullptr);
  int ok = job_finish(job) && is_file(out);
  job_forget(job);
  return ok;
}

// Every line loses the blanks, tabs and CRs at its end; the line feeds stay where they were.
static size_t trim_lines(const char* in, size_t n, char* out) {
  size_t o = 0, line = 0;
  for (size_t i = 0; i <= n; i++) {
    if (i < n && in[i] != '\n') continue;
    size_t end = i;
    while (end > line && (in[end - 1] == ' ' || in[end - 1] == '\t' || in[end - 1] == '\r')) end--;
    memcpy(out + o, in + line, end - line);
    o += end - line;
    if (i < n) out[o++] = '\n';
    line = i + 1;
  }
  return o;
}

int cmd_fmt(int argc, char** argv) {
  if (argc != 1) return usage_error("fmt takes one .vextral file");
  const char* src = argv[0];
  if (!ends_with(src, ".vextral")) return usage_error("fmt works on .vextral files");
  size_t n = 0;
  char* text = slurp(src, &n);
  if (!text) {
    complain("cannot read %s", src);
    return 1;
  }
  char* trimmed = must(static_cast<char*>(malloc(n + 1)));
  size_t m = trim_lines(text, n, trimmed);
  bool same = m == n && memcmp(text, trimmed, n) == 0;
  free(text);
  if (same) {
    free(trimmed);
    say("%s is already formatted", src);
    return 0;
  }
  static char before[PATHMAX], after[PATHMAX], third[PATHMAX], draft[PATHMAX];
  temp_file(before);
  temp_file(after);
  temp_file(third);
  size_t k = strlen(third) > 4000 ? 4000 : strlen(third);
  memcpy(draft, third, k);
  memcpy(draft + k, ".vextral", 9);
  int rc = 0;
  if (!module_bytes(src, before)) {
    complain("%s does not compile, so a change to it cannot be checked; nothing was written", src);
    rc = 1;
  } else if (!put_file(draft, trimmed, m) || !module_bytes(draft, after) ||
             !files_equal(before, after)) {
    complain("formatting would change what %s means (is there a space at the end of a line "
             "inside a string?); nothing was written", src);
    rc = 1;
  } else if (!put_file(src, trimmed, m)) {
    complain("cannot write %s", src);
    rc = 1;
  } else {
    say("formatted %s", src);
  }
  for (const char* p : {before, after, third, draft}) unlink(p);
  free(trimmed);
  return rc;
}
