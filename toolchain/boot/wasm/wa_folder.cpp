// The flat in-memory folder of an instance: at most WA_MAXFILES entries, never compacted, with
// every file's bytes counted against the folder's total.
#include <cstdlib>
#include <cstring>

#include "wa_folder.h"

int wa_find(Wa* w, const char* name) {
  if (!w->files) return -1;
  for (uint32_t i = 0; i < w->nfiles; i++) {
    const WaFile& f = w->files[i];
    if (f.used && !f.gone && strcmp(f.name, name) == 0) return (int)i;
  }
  return -1;
}

int wa_newfile(Wa* w, const char* name) {
  if (!w->files && !(w->files = (WaFile*)calloc(WA_MAXFILES, sizeof(WaFile)))) return -1;
  for (uint32_t i = 0; i < w->nfiles; i++) {
    WaFile& f = w->files[i];
    // A name removed and made again is the same entry rewritten, not a new file.
    if (f.used && f.gone && strcmp(f.name, name) == 0) {
      f.gone = 0;
      f.dirty = 1;
      f.n = 0;
      return (int)i;
    }
  }
  size_t len = strlen(name);
  if (w->nfiles >= WA_MAXFILES || len > 62) return -1;
  WaFile& f = w->files[w->nfiles];
  f = WaFile{};
  memcpy(f.name, name, len + 1);
  f.used = 1;
  f.dirty = 1;
  return (int)w->nfiles++;
}

uint32_t wa_fgrow(Wa* w, WaFile* f, uint64_t need) {
  if (need > WA_FILEBYTES) return WE_FBIG;
  if (need <= f->n) return WE_OK;
  if (w->totalbytes + (need - f->n) > WA_TOTALBYTES) return WE_NOSPC;
  if (f->cap < need) {
    uint64_t cap = f->cap ? f->cap * 2 : 256;
    while (cap < need) cap *= 2;
    if (cap > WA_FILEBYTES) cap = WA_FILEBYTES;
    uint8_t* d = (uint8_t*)realloc(f->data, cap);
    if (!d) return WE_NOSPC;
    f->data = d;
    f->cap = cap;
  }
  memset(f->data + f->n, 0, need - f->n);
  w->totalbytes += need - f->n;
  f->n = need;
  return WE_OK;
}

int wa_putfile(Wa* w, const char* name, const void* bytes, uint64_t count) {
  if (count > WA_FILEBYTES || w->totalbytes + count > WA_TOTALBYTES) return -1;
  // The name is not looked up: a name handed in twice makes two entries, both counted against
  // the folder's limits, and the program finds the first of them.
  uint8_t* copy = (uint8_t*)malloc(count ? count : 1);
  if (!copy) return -1;
  int at = wa_newfile(w, name);
  if (at < 0) {
    free(copy);
    return -1;
  }
  if (count) memcpy(copy, bytes, count);
  WaFile& f = w->files[at];
  free(f.data);  // a removed entry revived under this name may still hold a buffer
  f.data = copy;
  f.n = f.cap = count;
  f.orig = 1;
  f.dirty = 0;
  w->totalbytes += count;
  return 0;
}

int wa_changed(Wa* w, int idx) {
  if (idx < 0 || !w->files) return -1;
  for (uint32_t i = 0; i < w->nfiles; i++) {
    const WaFile& f = w->files[i];
    if (!f.used) continue;
    if ((f.dirty && !f.gone) || (f.gone && f.orig)) {
      if (idx == 0) return (int)i;
      idx--;
    }
  }
  return -1;
}
