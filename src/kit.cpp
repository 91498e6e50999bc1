/*
 * Finds the install from the running executable: its folder is bin, whose parent is the root
 * holding seed/compiler.hc.
 */
#include "kit.h"

#include <unistd.h>

#include "driver.h"
#include "paths.h"

int find_kit() {
  char self[PATHMAX], bin[PATHMAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  if (n <= 0 || n >= PATHMAX) return 0;
  self[n] = 0;
  dir_of(bin, self);
  dir_of(g_root, bin);
  join(g_floor, bin, "hch");
  join(g_seed, g_root, "seed/compiler.hc");
  return is_file(g_floor) && is_file(g_seed);
}
