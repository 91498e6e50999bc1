// Linking: every module compiled as a job, side by side in batches, then joined by the kit's linker.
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

static const char PLACEHOLDER[] = "__MODULE_NAME__";

int name_module(const char* path, const char* name) {
  size_t n = 0;
  char* text = slurp(path, &n);
  if (!text) return 0;
  const char* at = static_cast<const char*>(memmem(text, n, PLACEHOLDER, 15));
  if (!at) {
    free(text);
    return 0;
  }
  size_t head = size_t(at - text), nl = strlen(name);
  char* out = must(static_cast<char*>(malloc(n - 15 + nl + 1)));
  memcpy(out, text, head);
  memcpy(out + head, name, nl);
  memcpy(out + head + nl, at + 15, n - head - 15);
  int ok = put_file(path, out, n - 15 + nl);
  free(out);
  free(text);
  return ok;
}

// The twin a compiler writes beside its output: the output's name, at most its first 4000
// characters, followed by ".names".
void names_twin(char* out, const char* program) {
  size_t n = strlen(program);
  if (n > 4000) n = 4000;
  memcpy(out, program, n);
  memcpy(out + n, ".names", 7);
}

static Job g_jobs[JOB_LIMIT];

// Runs the kit's linker on the job text; 1 when the joined program is in `part`.
static int run_linker(const char* job_text, const char* part) {
  char job[PATHMAX], log[PATHMAX], linker[PATHMAX];
  temp_file(job);
  temp_file(log);
  join(linker, g_root, "toolchain/lib/linker.hc");
  int ok = 0;
  if (put_file(job, job_text, strlen(job_text))) {
    const Hand hand[2] = {{"HC_LINK_JOB", job}, {"HC_LINK_OUTPUT", part}};
    const char* argv[] = {g_floor, linker, "main", nullptr};
    int rc = finish(start(argv, log, nullptr, hand, 2));
    size_t n = 0;
    char* built = slurp(part, &n);
    ok = rc == 0 && built && n > 0;
    free(built);
    if (!ok) relay_messages(log);
  }
  unlink(job);
  unlink(log);
  return ok;
}

// Compiles modules [from, to) side by side and waits for them in module order. Gives 0 when all
// compiled; 1 on a failure; 2 when the test asked for is not in the entry (nothing more to do).
static int compile_batch(int from, int to, int test_index, const char* index_file,
                         const char* names) {
  for (int i = from; i < to; i++) {
    bool test_entry = i == 0 && test_index >= 0;
    job_start(&g_jobs[i - from], test_entry ? "main_compile_test_artifact" : "main_compile_artifact",
              g_mods[i].path, g_mods[i].art, test_entry ? index_file : nullptr);
  }
  int result = 0;
  for (int i = from; i < to; i++) {
    Job* job = &g_jobs[i - from];
    bool compiled = job_finish(job);  // a failed compiler's messages are relayed here
    bool missing = false;
    if (i == 0 && test_index >= 0 && compiled) {
      char list[PATHMAX];
      names_twin(list, g_mods[0].art);
      bool made = is_file(g_mods[0].art);
      if (names) {
        if (!replace_file(list, names)) {
          if (result == 0) complain("cannot read the list of tests");
          result = 1;
        } else if (!made && result == 0) {
          missing = true;
          result = 2;
        }
      } else {
        unlink(list);
      }
    }
    if (result == 0 && !missing) {
      bool named = compiled && is_file(job->out) && name_module(job->out, g_mods[i].name);
      if (!named) {
        if (compiled) job_relay(job);
        complain("could not compile %s", g_mods[i].path);
        result = 1;
      }
    }
    job_forget(job);
  }
  return result;
}

int link_build(const char* entry, const char* out, int test_index, const char* names,
               int* modules_built) {
  static char aentry[PATHMAX], aout[PATHMAX], part[PATHMAX];
  if (!resolve_build(entry, out, aentry, aout)) return 1;
  int count = 0;
  if (!find_modules(aentry, g_mods, &count, false)) return 1;
  if (modules_built) *modules_built = count;
  bool part_fits = part_name(part, aout);
  for (int i = 0; i < count; i++)
    if (same_file(g_mods[i].path, aout) || (part_fits && same_file(g_mods[i].path, part))) {
      complain("the output would overwrite the source %s", g_mods[i].path);
      return 1;
    }
  char index_file[PATHMAX] = "";
  if (test_index >= 0 && !number_file(index_file, test_index)) {
    unlink(index_file);
    return 1;
  }
  for (int i = 0; i < count; i++) temp_file(g_mods[i].art);
  int width = processors();
  if (width > JOB_LIMIT) width = JOB_LIMIT;
  int state = 0;
  for (int from = 0; from < count && state == 0; from += width) {
    int to = from + width < count ? from + width : count;
    state = compile_batch(from, to, test_index, index_file, names);
  }
  int result = state == 1 ? 1 : 0;
  if (state == 0) {
    // The job file: the entry, then every module in module order. Names are checked safe by
    // find_modules and temporary paths by the temporary folder's own check.
    size_t cap = 64 + size_t(count) * (NAME_LIMIT + PATHMAX + 16);
    char* text = must(static_cast<char*>(malloc(cap)));
    size_t n = size_t(snprintf(text, cap, "entry|%s|0\n", g_mods[0].name));
    for (int i = 0; i < count; i++)
      n += size_t(snprintf(text + n, cap - n, "artifact|%s|%s|0\n", g_mods[i].name, g_mods[i].art));
    make_parents(aout);
    bool linked = part_fits;
    if (linked) {
      unlink(part);
      linked = run_linker(text, part);
    }
    free(text);
    if (!linked) {
      complain("could not link %s", entry);
      unlink(part);
      result = 1;
    } else if (!replace_file(part, aout)) {
      complain("cannot write %s (is it in use?)", out);
      unlink(part);
      result = 1;
    }
  }
  for (int i = 0; i < count; i++) {
    char list[PATHMAX];
    unlink(g_mods[i].art);
    names_twin(list, g_mods[i].art);
    unlink(list);
  }
  if (index_file[0]) unlink(index_file);
  return result;
}

int build(const char* src, const char* out) {
  if (has_import(src)) return link_build(src, out, -1, nullptr, nullptr);
  return compile(src, out);
}
