// pulse on a source: watches the program's files and reruns it only when the compiled program
// changes. Contents are compared by SHA-256, never by times or sizes.
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "files.h"
#include "paths.h"
#include "process.h"
#include "project.h"
#include "sha256.h"
#include "verbs.h"

// Returns false and leaves hex untouched when a module cannot be hashed. With imports, the hash is
// the SHA-256 of the 64-character hex digests of every module in g_mods order, laid end to end.
// Without imports, or when the full path or the modules cannot be found, it is the digest of src
// alone.
int program_state(const char* src, char* hex) {
  static char abs[PATHMAX];
  int count = 0;
  if (!has_import(src) || !full_path(abs, src) || !find_modules(abs, g_mods, &count, true))
    return sha_file(src, hex);
  // Room for count digests of 64 characters each. Only count*64 bytes are hashed, so no terminator
  // is ever needed.
  char* digests = must(static_cast<char*>(malloc(size_t(count) * 64 + 1)));
  bool ok = true;
  for (int i = 0; i < count && ok; i++) {
    char one[65];
    ok = sha_file(g_mods[i].path, one);
    memcpy(digests + size_t(i) * 64, one, 64);
  }
  if (ok) sha_hex(digests, size_t(count) * 64, hex);
  free(digests);
  return ok;
}

int cmd_pulse(int argc, char** argv) {
  int beats = 0;
  // --beats is only taken as the first two arguments, so "pulse p.vextral --beats 2" is refused by
  // the count check below.
  if (argc >= 2 && !strcmp(argv[0], "--beats")) {
    long b = strtol(argv[1], nullptr, 10);  // a text that does not begin with a number gives 0
    // Clamps to the int range. For example, "99999999999" becomes 2147483647.
    beats = b > 2147483647L ? 2147483647 : b < -2147483647L - 1 ? -2147483647 - 1 : int(b);
    argc -= 2;
    argv += 2;
  }
  if (argc < 1 || argc > 2) return usage_error("pulse takes a .vextral file and, if you like, a cell");
  const char* src = argv[0];
  const char* cell = argc == 2 ? argv[1] : "main";
  if (!is_file(src)) {
    complain("there is no file named %s", src);
    return 1;
  }
  char built[PATHMAX];
  temp_file(built);
  say("pulse: watching %s (Ctrl+C stops)", base_name(src));
  char seen[65] = "", running[65] = "", state[65], program[65];
  int rc = 0, done = 0;
  for (;;) {
    // seen starts empty, so the first successful look always counts as a change. A saved file
    // whose modules hash the same as before is not rebuilt.
    if (program_state(src, state) && strcmp(state, seen) != 0) {
      strcpy(seen, state);
      if (build(src, built) == 0 && sha_file(built, program)) {
        if (!strcmp(program, running)) {
          say("pulse: saved, same meaning, not rerun");
        } else {
          strcpy(running, program);
          say("pulse: beat");
          rc = run_program(built, cell, nullptr, 0, nullptr);
          if (rc != 0) say("pulse: the program ended with status %d", rc);
        }
      } else {
        // A build that fails still counts as a beat, and its status of 1 is returned if the loop
        // ends here.
        rc = 1;
        say("pulse: waiting for a version that compiles");
      }
      // With beats 0 the loop never ends. A positive count stops after that many changes, and a
      // negative count stops after the first.
      if (beats != 0 && (++done >= beats || beats < 0)) break;
    }
    sleep_ms(200);
  }
  unlink(built);
  return rc;
}
