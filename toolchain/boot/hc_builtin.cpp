// Finding a builtin by name and count, and the names a user task may not use.
#include "hc_builtin.h"

#include <cstring>

// Families are scanned in list order up to the closing nullptr; the first entry whose count range
// holds k and whose name matches wins, so an earlier family shadows a later one with the same name
// and count.
static BiFn find_in(const BiFamily* const* fams, const char* name, int k) {
  for (; *fams; fams++) {
    const BiFamily* f = *fams;
    for (size_t i = 0; i < f->n; i++) {
      const BiEntry& e = f->entries[i];
      if (k >= e.kmin && k <= e.kmax && strcmp(e.name, name) == 0) return e.fn;
    }
  }
  return nullptr;
}

BiFn hc_builtin_find(const char* name, int k) {
  if (k < 0) return nullptr;
  // The older toolchain's families go first, so they win any name and count that both lists
  // define.
  if (BiFn fn = find_in(hc_old_families, name, k)) return fn;
  return find_in(hc_families, name, k);
}

void hc_builtin_each(void (*fn)(const BiEntry* e, void* ctx), void* ctx) {
  // Visits the entries in lookup order, including any that lookup would shadow.
  for (const BiFamily* const* lists[] = {hc_old_families, hc_families}; auto fams : lists)
    for (; *fams; fams++)
      for (size_t i = 0; i < (*fams)->n; i++) fn(&(*fams)->entries[i], ctx);
}

static bool starts(const char* s, const char* p) { return strncmp(s, p, strlen(p)) == 0; }

const char* hc_user_refusal(const char* name) {
  static const char* const sys_gfx[] = {"gfx_font", "gfx_mfont", "gfx_tfont", "gfx_uifont",
                                        "gfx_flush", "gfx_keep", "gfx_wall", "gfx_snapshot",
                                        "gfx_frost", "gfx_modes", "gfx_setmode"};
  static const char* const sys_names[] = {"wait_key", "task_pace", "mouse_poll", "irq_key",
                                          "prog_load", "box_grant", "tls_trust"};
  static const char sys[] = "%s: a program may not use this (it belongs to the system)";
  // Within gfx_, the listed names are system-only; every other gfx_ name gets the surface answer,
  // and each answer holds one %s for the name.
  if (starts(name, "gfx_")) {
    for (const char* n : sys_gfx)
      if (strcmp(name, n) == 0) return sys;
    return "%s: a program paints only into a surface of its own (surf_new, then surf_use) and has "
           "none in use";
  }
  if (starts(name, "img_") || starts(name, "bm_") || starts(name, "mod_")) return sys;
  // Among plug_ names only plug_offer and plug_mine stay open to a user task.
  if (starts(name, "plug_") && strcmp(name, "plug_offer") != 0 && strcmp(name, "plug_mine") != 0)
    return sys;
  for (const char* n : sys_names)
    if (strcmp(name, n) == 0) return sys;
  return nullptr;
}
