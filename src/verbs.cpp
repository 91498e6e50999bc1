#include "verbs.h"

#include <cstring>

#include "driver.h"
#include "grid.h"
#include "kit.h"
#include "process.h"
#include "seal.h"

void help() {
  say("Vextral %s \"%s\"\n"
      "\n"
      "  vextral new name                          start a project\n"
      "  vextral bleed prog.vextral [out.hc]       compile one file to HazelCode\n"
      "  vextral link main.vextral [out.hc]        compile a program and its imports, and join them\n"
      "  vextral drip prog.vextral|prog.hc [cell]  run (cell: main unless named)\n"
      "  vextral test prog.vextral                 run the file's test blocks\n"
      "  vextral fmt prog.vextral                  trim line ends, only if the meaning stays\n"
      "  vextral pulse prog.vextral [cell]         rerun as you edit, only when the meaning changes\n"
      "  vextral seal prog.vextral [out.hc]        compile and write a receipt anyone can check\n"
      "  vextral prove out.hc.seal [prog.vextral]  rebuild from source and compare with the receipt\n"
      "  vextral blob prog.hc out.mod              pack sys cells into a native x86-64 module\n"
      "  vextral verify                            check every file, rebuild the compiler, run a test\n"
      "  vextral version                           which toolchain this is\n"
      "\n"
      "circuit grids (.kelm, .netlist, .kgrid, .kcol)\n"
      "  vextral wire|truth|inspect|lint|kfmt file.kelm    settle, tabulate, describe, check, format\n"
      "  vextral trace file.kelm [--input a=1 ...]         one settlement, step by step\n"
      "  vextral kelm file                                 load a grid and settle it\n"
      "  vextral grid file [-o out.kgrid]                  lower to a compiled grid\n"
      "  vextral pulse file [batches] [sweeps]             run a grid batch by batch (Ctrl+C stops)\n"
      "  vextral press file [batches] [sweeps] --out out.kcol    run a grid and save it with its state\n"
      "  vextral insert out.kcol [batches] [sweeps]        resume a pressed grid\n"
      "  vextral play file.kelm [--steps N] [--maze F]     drive the maze arena with a circuit",
      VEXTRAL_VERSION, VEXTRAL_CODENAME);
}

// Verbs whose work lands with the projects, linking, watcher and kit-check code.
static int not_built(const char* verb) {
  complain("%s is not part of this build of the driver yet", verb);
  return 1;
}

typedef int (*Verb)(int argc, char** argv);

struct VerbRow {
  const char* name;
  Verb run;
};

static int grid_verb(const char* verb, int argc, char** argv) { return run_grid(verb, argc, argv); }

static const char* const GRID_VERBS[] = {"kelm",  "grid", "wire", "play",    "press", "insert",
                                         "kfmt",  "lint", "inspect", "truth", "trace"};
static const char* const GPU_VERBS[] = {"graded", "press-graded", "insert-graded"};

int driver_main(int argc, char** argv) {
  ensure_standard_handles();
  keep_children_with_us();
  const char* verb = argc > 1 ? argv[1] : "help";
  int n = argc - 2 < 0 ? 0 : argc - 2;
  char** args = argv + (argc > 1 ? 2 : argc);
  if (!strcmp(verb, "help") || !strcmp(verb, "--help") || !strcmp(verb, "-h") ||
      !strcmp(verb, "/?")) {
    help();
    return 0;
  }
  if (!strcmp(verb, "version") || !strcmp(verb, "--version") || !strcmp(verb, "-V")) {
    say("%s \"%s\"", VEXTRAL_VERSION, VEXTRAL_CODENAME);
    return 0;
  }
  if (!find_kit()) {
    complain(
        "this program has to stay in the bin folder of its kit, beside hch, with seed/compiler.hc "
        "one level up");
    return 1;
  }
  static const VerbRow table[] = {
      {"bleed", cmd_bleed},
      {"drip", cmd_drip},
      {"link", nullptr},
      {"test", nullptr},
      {"new", nullptr},
      {"fmt", nullptr},
  };
  for (const VerbRow& row : table)
    if (!strcmp(verb, row.name)) return row.run ? row.run(n, args) : not_built(verb);
  if (!strcmp(verb, "pulse")) {
    if (n >= 1 && is_circuit_file(args[0])) return grid_verb(verb, n, args);
    return not_built(verb);
  }
  for (const char* g : GRID_VERBS)
    if (!strcmp(verb, g)) return grid_verb(verb, n, args);
  for (const char* g : GPU_VERBS)
    if (!strcmp(verb, g)) {
      complain("%s runs on the graphics card, which this release does not include", verb);
      return 1;
    }
  if (!strcmp(verb, "seal")) return cmd_seal(n, args);
  if (!strcmp(verb, "prove")) return cmd_prove(n, args);
  if (!strcmp(verb, "blob") || !strcmp(verb, "verify")) return not_built(verb);
  return usage_error("unknown command");
}
