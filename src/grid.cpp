#include "grid.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "paths.h"
#include "process.h"

bool is_circuit_file(const char* path) {
  return ends_with(path, ".netlist") || ends_with(path, ".kelm") || ends_with(path, ".kgrid") ||
         ends_with(path, ".kcol");
}

// While the engine runs a pulse, Ctrl+C belongs to it: the engine stops after its batch and the
// driver waits for its status. A handler (never SIG_IGN, which the child would inherit) that
// does nothing keeps the driver alive; exec resets it to the default in the child.
static void leave_close_to_the_grid(int) {}

void grid_engine(char* out) {
  char bin[PATHMAX];
  dir_of(bin, g_floor);
  join(out, bin, "vextral-grid");
}

int run_grid(const char* verb, int argc, char** argv) {
  char engine[PATHMAX];
  grid_engine(engine);
  if (!is_file(engine)) {
    complain("the grid engine is missing from this install (run vextral verify)");
    return 1;
  }
  const char** args = must(static_cast<const char**>(calloc(size_t(argc) + 3, sizeof(char*))));
  args[0] = engine;
  args[1] = verb;
  for (int i = 0; i < argc; i++) args[2 + i] = argv[i];
  if (strcmp(verb, "pulse") == 0) {
    struct sigaction sa = {};
    sa.sa_handler = leave_close_to_the_grid;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
  }
  int rc = finish(start(args, nullptr, nullptr));
  free(args);
  return rc;
}
