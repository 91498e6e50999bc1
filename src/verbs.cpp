/*
 * Turns the driver's first argument into a command: help and version are answered at once, and
 * every other verb needs the kit to be found. The rest is looked up by exact name in a table. Each
 * table row holds a function that takes the verb and the remaining arguments. The everyday
 * commands ignore the verb, while the grid commands and the refused ones receive it so they know
 * which verb was asked for.
 */
#include "verbs.h"

#include <cstring>

#include "blob.h"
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

// Stands for each graphics-card verb, taking the verb only to name it in the message, so every
// such command fails with status 1.
static int refuse_gpu(const char* verb, int, char**) {
  complain("%s runs on the graphics card, which this release does not include", verb);
  return 1;
}

// "pulse" on a circuit file belongs to the grid engine; on anything else it is the watcher.
static int pulse(const char* verb, int argc, char** argv) {
  // With no arguments, "pulse" goes to the watcher, which then reports how it should be used.
  if (argc >= 1 && is_circuit_file(argv[0])) return run_grid(verb, argc, argv);
  return cmd_pulse(argc, argv);
}

struct VerbRow {
  const char* name;
  int (*run)(const char* verb, int argc, char** argv);
};

// Matched exactly, case included, in this order.
static const VerbRow VERBS[] = {
    {"bleed", [](const char*, int n, char** a) { return cmd_bleed(n, a); }},
    {"drip", [](const char*, int n, char** a) { return cmd_drip(n, a); }},
    {"link", [](const char*, int n, char** a) { return cmd_link(n, a); }},
    {"test", [](const char*, int n, char** a) { return cmd_test(n, a); }},
    {"new", [](const char*, int n, char** a) { return cmd_new(n, a); }},
    {"fmt", [](const char*, int n, char** a) { return cmd_fmt(n, a); }},
    {"pulse", pulse},
    {"kelm", run_grid},
    {"grid", run_grid},
    {"wire", run_grid},
    {"play", run_grid},
    {"press", run_grid},
    {"insert", run_grid},
    {"kfmt", run_grid},
    {"lint", run_grid},
    {"inspect", run_grid},
    {"truth", run_grid},
    {"trace", run_grid},
    {"graded", refuse_gpu},
    {"press-graded", refuse_gpu},
    {"insert-graded", refuse_gpu},
    {"seal", [](const char*, int n, char** a) { return cmd_seal(n, a); }},
    {"prove", [](const char*, int n, char** a) { return cmd_prove(n, a); }},
    {"blob", [](const char*, int n, char** a) { return cmd_blob(n, a); }},
    {"verify", [](const char*, int, char**) { return cmd_verify(); }},  // further words are ignored
};

// Help and version are checked before find_kit, so both work even when the driver sits outside a
// kit.
int driver_main(int argc, char** argv) {
  ensure_standard_handles();
  keep_children_with_us();
  const char* verb = argc > 1 ? argv[1] : "help";
  // For "vextral test a.vextral", argc is 3, so verb is "test", n is 1 and args is {"a.vextral"}.
  // With no verb, n is 0 and args points at argv's ending null.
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
  for (const VerbRow& row : VERBS)
    if (!strcmp(verb, row.name)) return row.run(verb, n, args);
  return usage_error("unknown command");
}
