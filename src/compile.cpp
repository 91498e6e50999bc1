#include "compile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "files.h"
#include "paths.h"
#include "process.h"

// The source as messages name it: relative to the working folder when it lies below it (the path
// the user typed, or the project's), else the full path, with ".." parts resolved first: "../pk/x"
// is not below the working folder, whatever its text says. The compiler's output never depends on it.
static const char* shown_path(const char* full) {
  static char cwd[PATHMAX], path[PATHMAX];
  resolve_dots(path, full);
  if (!getcwd(cwd, sizeof cwd)) return path;
  size_t n = strlen(cwd);
  if (n > 1 && strncmp(path, cwd, n) == 0 && path[n] == '/') return path + n + 1;
  return path;
}

void job_start(Job* job, const char* entry, const char* src, const char* out,
               const char* test_index_file) {
  copy_path(job->src, src);
  copy_path(job->out, out);
  temp_file(job->out_log);
  temp_file(job->err_log);
  unlink(job->out);  // a stale file must not pass for the compiler's result
  // The variables reach this child alone; a value inherited from the driver's own caller is
  // taken out of the compiler's environment too.
  const Hand hand[3] = {{"HC_TARGET", job->src}, {"HC_OUTPUT", job->out},
                        {"HC_TEST_INDEX", test_index_file}};
  const char* argv[] = {g_floor, g_seed, entry, "--", shown_path(job->src), nullptr};
  job->proc = start(argv, job->out_log, job->err_log, hand, 3);
  for (const Hand& h : hand) clear_env(h.name);
}

void job_relay(const Job* job) {
  relay_file(job->err_log);
  relay_messages(job->out_log);
}

int job_finish(Job* job) {
  int rc = finish(job->proc);
  job->proc = 0;
  if (rc == 0) return 1;
  job_relay(job);
  return 0;
}

void job_forget(Job* job) {
  unlink(job->out_log);
  unlink(job->err_log);
}

int number_file(char* path, int k) {
  temp_file(path);
  char num[16];
  int n = snprintf(num, sizeof num, "%d", k);
  return put_file(path, num, size_t(n));
}

static Job g_job;  // 16 KiB of paths: kept off the stack

int resolve_build(const char* src, const char* out, char* asrc, char* aout) {
  if (!is_file(src)) {
    complain("there is no file named %s", src);
    return 0;
  }
  if (!full_path(asrc, src)) {
    complain("cannot resolve the path %s", src);
    return 0;
  }
  if (!full_path(aout, out)) {
    complain("cannot resolve the path %s", out);
    return 0;
  }
  if (is_dir(aout)) {
    complain("%s is a folder", out);
    return 0;
  }
  return 1;
}

int compile(const char* src, const char* out) {
  char asrc[PATHMAX], aout[PATHMAX], part[PATHMAX];
  if (!resolve_build(src, out, asrc, aout)) return 1;
  if (same_file(asrc, aout)) {
    complain("the output would overwrite the source %s", src);
    return 1;
  }
  make_parents(aout);
  if (!part_name(part, aout)) {
    complain("path too long: %s", out);
    return 1;
  }
  if (same_file(asrc, part)) {
    complain("the output would overwrite the source %s", src);
    return 1;
  }
  Job* job = &g_job;
  job_start(job, "main_compile_only", asrc, part, nullptr);
  int ok = job_finish(job);
  if (ok) {
    size_t n = 0;
    char* text = slurp(part, &n);
    bool cells = text && n > 0 && memmem(text, n, "block|", 6);
    if (!cells) {
      job_relay(job);
      if (text) complain("%s holds no cells, so there is nothing to compile", src);
      else complain("could not compile %s", src);
      ok = 0;
    }
    free(text);
  } else {
    complain("could not compile %s", src);
  }
  job_forget(job);
  if (ok && !replace_file(part, aout)) {
    complain("cannot write %s (is it in use?)", out);
    ok = 0;
  }
  if (!ok) unlink(part);
  return ok ? 0 : 1;
}
