// The everyday verbs that need no project or link: bleed and drip.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "compile.h"
#include "driver.h"
#include "files.h"
#include "paths.h"
#include "process.h"
#include "verbs.h"

int cmd_bleed(int argc, char** argv) {
  if (argc < 1 || argc > 2)
    return usage_error("bleed takes a source file and, if you like, an output name");
  char out[PATHMAX];
  if (argc == 2) copy_path(out, argv[1]);
  else default_output(out, argv[0]);
  if (ends_with(out, ".vextral"))
    return usage_error(
        "the output of bleed is HazelCode: give it a name that does not end in .vextral");
  if (compile(argv[0], out) != 0) return 1;
  say("bled %s into %s", base_name(argv[0]), out);
  return 0;
}

// A file with an `import` line needs the linker, which this build does not carry yet.
static bool has_import_line(const char* src) {
  size_t n = 0;
  char* text = slurp(src, &n);
  if (!text) return false;
  bool found = false;
  for (size_t at = 0; at < n && !found;) {
    const char* e = static_cast<const char*>(memchr(text + at, '\n', n - at));
    size_t end = e ? size_t(e - text) : n, i = at;
    if (end - i >= 3 && !memcmp(text + i, "\xEF\xBB\xBF", 3)) i += 3;
    while (i < end && (text[i] == ' ' || text[i] == '\t')) i++;
    if (end - i > 6 && !memcmp(text + i, "import", 6) && (text[i + 6] == ' ' || text[i + 6] == '\t'))
      found = true;
    at = end + 1;
  }
  free(text);
  return found;
}

int build(const char* src, const char* out) {
  if (is_file(src) && has_import_line(src)) {
    complain("%s imports modules, and linking is not part of this build of the driver yet", src);
    return 1;
  }
  return compile(src, out);
}

int cmd_drip(int argc, char** argv) {
  if (argc < 1) return usage_error("drip takes a .hc or .vextral file (or run it in a project folder)");
  const char* program = argv[0];
  const char* cell = argc >= 2 ? argv[1] : "main";
  const char* const* rest = argc > 2 ? argv + 2 : nullptr;
  int nrest = argc > 2 ? argc - 2 : 0;
  if (!ends_with(program, ".vextral")) {
    if (!is_file(program)) {
      complain("there is no file named %s", program);
      return 1;
    }
    return run_program(program, cell, rest, nrest, nullptr);
  }
  char built[PATHMAX];
  temp_file(built);
  if (build(program, built) != 0) {
    unlink(built);
    return 1;
  }
  int rc = run_program(built, cell, rest, nrest, nullptr);
  unlink(built);
  return rc;
}
