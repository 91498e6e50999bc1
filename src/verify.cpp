// `vextral verify`: the kit proves itself. Every file against MANIFEST.sha256, the compiler and
// the linker rebuilt byte for byte, four sample programs, and a half adder on the grid engine.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "blob.h"
#include "compile.h"
#include "files.h"
#include "grid.h"
#include "paths.h"
#include "process.h"
#include "sha256.h"
#include "verbs.h"

// Each line needs at least 67 characters: 64 hex digits, two separator characters, then a relative
// path of at least one character. Shorter lines are skipped, and any file that is missing or
// changed is reported before the result is returned.
int check_manifest() {
  char path[PATHMAX];
  join(path, g_root, "MANIFEST.sha256");
  size_t n = 0;
  char* text = slurp(path, &n);
  if (!text) {
    say("  FAILED  MANIFEST.sha256 is missing");
    return 0;
  }
  int matched = 0, failed = 0;
  const char* line;
  size_t len;
  for (size_t at = 0; next_line(text, n, &at, &line, &len);) {
    // Writing the terminator in place makes rel a string ending at the line's end, with no copy
    // needed.
    text[size_t(line - text) + len] = 0;  // the file's name ends the line
    if (len >= 67) {
      const char* rel = line + 66;
      char file[PATHMAX], hex[65];
      join(file, g_root, rel);
      if (!sha_file(file, hex)) {
        say("  FAILED  missing: %s", rel);
        failed++;
      } else if (memcmp(hex, line, 64) != 0) {
        say("  FAILED  changed: %s", rel);
        failed++;
      } else {
        matched++;
      }
    }
  }
  free(text);
  // A manifest with no usable line fails as well, so an empty file cannot verify.
  if (failed || !matched) return 0;
  say("  ok      %d files match the manifest", matched);
  return 1;
}

// Compiles the shipped source into a temporary file and compares its digest with the artifact in
// the kit. A compile error and a byte difference give the same failed line.
int rebuilds(const char* source, const char* built, const char* what) {
  char src[PATHMAX], art[PATHMAX], out[PATHMAX];
  join(src, g_root, source);
  join(art, g_root, built);
  temp_file(out);
  bool ok = compile(src, out) == 0 && files_equal(out, art);
  unlink(out);
  if (ok) say("  ok      %s rebuilds from its source, byte for byte", what);
  else say("  FAILED  %s does not rebuild from its source", what);
  return ok;
}

// The three elements sum to 6, so the check looks for "sum=6" in the log.
static const char SAMPLE_PLAIN[] =
    "cell main() -> float {\n    let xs = [1.0, 2.0, 3.0];\n    print(concat(\"sum=\", xs[0.0] + "
    "xs[1.0] + xs[2.0]));\n    output 0.0;\n}\n";
static const char SAMPLE_SYS[] = "cell twice(a: u64) -> u64 {\n    output a * 2;\n}\n";
// Nine cells pass values around a ring to (id + 1) mod 9 and print on tick 5. Finding "cell 8 " in
// the log shows that the last cell reached that point.
static const char SAMPLE_FLEET[] =
    "cell c(id: float, tick: float) -> float {\n    let got = inbox();\n    let v = id;\n    for x "
    "in got { v = v + x; }\n    send(mod(id + 1.0, 9.0), v);\n    gate tick == 5.0 then { "
    "print(concat(concat(\"cell \", id), concat(\" \", v))); }\n    output 0.0;\n}\ncell main() -> "
    "float {\n    fleet c cells 9 ticks 6;\n    output 0.0;\n}\n";
static const char SAMPLE_STD[] =
    "circuit app;\nimport math;\ncell main() -> float {\n    print(concat(\"max=\", math.max(2.0, "
    "7.0)));\n    output 0.0;\n}\n";

// Whether the file holds the text.
static bool file_has(const char* path, const char* text) {
  size_t n = 0;
  char* s = slurp(path, &n);
  bool has = s && memmem(s, n, text, strlen(text));
  free(s);
  return has;
}

static bool put_text(const char* path, const char* text) { return put_file(path, text, strlen(text)); }

// The fleet twice, VEXTRAL_THREADS at 1 and then at 3; the caller's value comes back after.
static bool fleet_agrees(const char* prog, const char* log, const char* log3) {
  // A value that was set but empty is treated as unset, so it ends up cleared rather than
  // restored.
  char kept[61] = "";
  if (const char* v = getenv("VEXTRAL_THREADS")) snprintf(kept, sizeof kept, "%s", v);
  set_env("VEXTRAL_THREADS", "1");
  bool ok = run_program(prog, "main", nullptr, 0, log) == 0;
  if (ok) {
    set_env("VEXTRAL_THREADS", "3");
    ok = run_program(prog, "main", nullptr, 0, log3) == 0;
  }
  if (kept[0]) set_env("VEXTRAL_THREADS", kept);
  else clear_env("VEXTRAL_THREADS");
  // The one-thread and three-thread runs must produce byte-identical logs.
  return ok && files_equal(log, log3) && file_has(log3, "cell 8 ");
}

// Runs four sample programs from one temporary name, with src being that name plus ".vextral".
// Every check runs even after one fails, and the result is 1 only when all four pass.
int check_program() {
  char base[PATHMAX], src[PATHMAX], prog[PATHMAX], log[PATHMAX], log3[PATHMAX], mod[PATHMAX];
  temp_file(base);
  temp_file(prog);
  temp_file(log);
  temp_file(log3);
  temp_file(mod);
  if (!add_suffix(src, base, ".vextral")) {
    say("  FAILED  the test program");
    return 0;
  }
  int passed = 0;

  bool ok = put_text(src, SAMPLE_PLAIN) && compile(src, prog) == 0 &&
            run_program(prog, "main", nullptr, 0, log) == 0 && file_has(log, "sum=6");
  say(ok ? "  ok      a program compiles and gives the right answer" : "  FAILED  the test program");
  passed += ok;

  ok = put_text(src, SAMPLE_SYS) && compile(src, prog) == 0 && make_blob(prog, mod, 1) == 0;
  say(ok ? "  ok      a sys cell packs into a native module that passes the checker"
         : "  FAILED  the native module");
  passed += ok;

  ok = put_text(src, SAMPLE_FLEET) && compile(src, prog) == 0 && fleet_agrees(prog, log, log3);
  say(ok ? "  ok      a fleet gives the same bytes on one core and on several"
         : "  FAILED  the parallel fleet");
  passed += ok;

  // Uses build instead of compile because this sample imports math, which needs the linker.
  ok = put_text(src, SAMPLE_STD) && build(src, prog) == 0 &&
       run_program(prog, "main", nullptr, 0, log) == 0 && file_has(log, "max=7");
  say(ok ? "  ok      a program links with the standard library and runs"
         : "  FAILED  linking with the standard library");
  passed += ok;

  for (const char* p : {base, src, prog, log, log3, mod}) unlink(p);
  return passed == 4;
}

// Writes a half-adder circuit into a temporary .kelm file and runs the grid engine's "wire"
// command on it. It passes when the log holds "sum=0  carry=1".
int check_grid() {
  static const char ADDER[] =
      "ext a\next b\nout sum\nout carry\n\nwire 1 to sum when a = 1 and b = 0\nwire 1 to sum when "
      "a = 0 and b = 1\nwire 1 to carry when a = 1 and b = 1\n";
  char engine[PATHMAX], base[PATHMAX], src[PATHMAX], log[PATHMAX];
  grid_engine(engine);
  temp_file(base);
  temp_file(log);
  bool ok = add_suffix(src, base, ".kelm");
  if (ok) {
    ok = is_file(engine) && put_text(src, ADDER);
    if (ok) {
      const char* argv[] = {engine, "wire", src, nullptr};
      ok = run(argv, log) == 0 && file_has(log, "sum=0  carry=1");
    }
    unlink(src);
  }
  unlink(base);
  unlink(log);
  say(ok ? "  ok      the grid engine settles a circuit" : "  FAILED  the grid engine");
  return ok;
}

int cmd_verify() {
  say("vextral %s: verifying %s", VEXTRAL_VERSION, g_root);
  // Using &= runs every check even after one fails, so all the problems are reported in a single
  // pass.
  int ok = check_manifest();
  ok &= rebuilds("toolchain/lib/compiler.vextral", "seed/compiler.hc", "the compiler");
  ok &= rebuilds("toolchain/lib/linker.vextral", "toolchain/lib/linker.hc", "the linker");
  ok &= check_program();
  ok &= check_grid();
  if (ok) {
    say("VERIFIED");
    return 0;
  }
  say("NOT VERIFIED: install the toolchain again from a download whose checksum matches");
  return 1;
}
