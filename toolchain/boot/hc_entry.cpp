// The floor's entry: command line, environment switches, copy statistics.
#include "hc_entry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hc_builtin.h"
#include "hc_out.h"

int (*g_fleet_worker_setup)(char** text, size_t* len) = nullptr;

// The artifact's text: the loaded operations point into it for the whole run.
static char* g_artifact_text = nullptr;

void hc_copystats_print() {
  const CopyStats& c = g_cs;
  fprintf(stderr,
          "copystats: share %s, strings copied %llu (%llu bytes), shared %llu (%llu bytes not "
          "copied), lists copied %llu (%llu items), shared %llu (%llu items not copied)\n",
          g_share ? "on" : "off", (unsigned long long)c.str_copied,
          (unsigned long long)c.str_copied_bytes, (unsigned long long)c.str_shared,
          (unsigned long long)c.str_shared_bytes, (unsigned long long)c.list_copied,
          (unsigned long long)c.list_copied_items, (unsigned long long)c.list_shared,
          (unsigned long long)c.list_shared_items);
  // Ranks up to six sites by item count. Each pass picks the largest from site 1 on, prints it and
  // zeroes it, so the next pass finds the next largest. Site 0 is never reported, and the counts
  // are used up by printing.
  for (int line = 0; line < 6; line++) {
    int best = 0;
    for (int s = 1; s < HC_SITES; s++)
      if (g_cs.site_items[s] > g_cs.site_items[best]) best = s;
    if (best == 0 || g_cs.site_items[best] == 0) break;
    fprintf(stderr, "copystats:   line %d: %llu lists, %llu items\n", best,
            (unsigned long long)g_cs.site_lists[best], (unsigned long long)g_cs.site_items[best]);
    g_cs.site_items[best] = 0;
  }
  fflush(stderr);
}

void hc_copystats_sig(int) {
  hc_copystats_print();
  out_flush();
  // _Exit skips the atexit handler, so a signal prints the statistics only once.
  _Exit(0);
}

int hc_main(int argc, char** argv) {
  if (getenv("HC_NOSHARE")) g_share = false;
  // Only the variable's presence counts. A signal ends the run through hc_copystats_sig, and a
  // normal exit prints through atexit.
  if (getenv("HC_COPYSTATS")) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = hc_copystats_sig;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    atexit(hc_copystats_print);
  }
  if (argc < 2) {
    eout("usage: hc_exec <artifact.hc> [entry] [--] [args...]\n");
    return 2;
  }
  const char* path = argv[1];
  const char* entry = argc >= 3 ? argv[2] : "main";
  int first = 3;
  // For `hc_exec a.hc main -- x y` (argc 6), first is 4, so g_nargs is 2 and g_args is argv+4.
  // With argc 2, g_nargs is 0 and g_args points at argv's end.
  if (argc > 3 && strcmp(argv[3], "--") == 0) first = 4;
  g_nargs = argc > first ? argc - first : 0;
  g_args = argv + (argc > first ? first : argc);
  g_artifact_path = path;

  size_t len = 0;
  char* text = hc_read_file(path, &len);
  if (!text) {
    eout("hc_exec: cannot open %s\n", path);
    return 2;
  }
  if (strcmp(entry, "__vx_fleet_worker__") == 0 && getenv("VX_FLEET_WORKER") &&
      g_fleet_worker_setup) {
    int st = g_fleet_worker_setup(&text, &len);
    if (st != 0) return st;
  }
  // Taken after the fleet set-up, which may have replaced text with a buffer of its own.
  g_artifact_text = text;
  return hc_run(g_artifact_text, len, path, entry);
}
