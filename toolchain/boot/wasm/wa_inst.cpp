// Instance life: making the instance's own copies of module and input, and freeing everything
// it holds, whether loading succeeded or not.
#include <cstdlib>
#include <cstring>

#include "wa.h"

int wa_init(Wa* w, const void* mod, uint64_t n, const void* in, uint64_t inlen) {
  w->modcopy = (uint8_t*)malloc(n ? n : 1);
  w->incopy = (uint8_t*)malloc(inlen + 1);
  if (!w->modcopy || !w->incopy) {
    free(w->modcopy);
    free(w->incopy);
    w->modcopy = w->incopy = nullptr;
    return wa_fail(w, "out of memory");
  }
  if (n) memcpy(w->modcopy, mod, n);
  if (inlen) memcpy(w->incopy, in, inlen);
  w->b = w->modcopy;
  w->n = n;
  w->in = w->incopy;
  w->inlen = inlen;
  w->rnd = WA_RND_SEED;
  w->maxsteps = WA_DEFAULT_STEPS;
  return 0;
}

void wa_free(Wa* w) {
  free(w->types);
  free(w->impid);
  free(w->ftype);
  free(w->fstart);
  free(w->fend);
  free(w->fnlocals);
  free(w->blk);
  free(w->brt);
  free(w->brdep);
  free(w->table);
  free(w->glob);
  free(w->mem);
  if (w->files)
    for (uint32_t i = 0; i < w->nfiles; i++) free(w->files[i].data);
  free(w->files);
  wa_release_run(w);
  free(w->modcopy);
  free(w->incopy);
  free(w->out);
  for (char* row : w->ui_row) free(row);
  // Everything released is forgotten, so a second wa_free is harmless.
  w->types = nullptr;
  w->impid = nullptr;
  w->ftype = w->fstart = w->fend = w->fnlocals = w->table = nullptr;
  w->blk = nullptr;
  w->brt = nullptr;
  w->brdep = nullptr;
  w->nbrt = w->capbrt = 0;
  w->nbrdep = w->capbrdep = 0;
  w->glob = nullptr;
  w->mem = nullptr;
  w->files = nullptr;
  w->nfiles = 0;
  w->modcopy = w->incopy = w->out = nullptr;
  w->b = w->in = nullptr;
  for (char*& row : w->ui_row) row = nullptr;
}
