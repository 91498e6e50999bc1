// Module loader: reads the binary encoding into the tables the interpreter runs from. Every read is
// bounded by the section it belongs to, and every limit is fixed, so no module can make the loader
// read outside its bytes or allocate without bound.
#include "wa.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Compared byte for byte with the first eight bytes of the module by wa_load_module; any
// difference rejects the module before a section is read.
const uint8_t kMagic[8] = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};

// Reading state of one section: position and end, with the instance for errors.
struct Rd {
  // Instance whose module bytes b are read and whose err receives the first failure.
  Wa* w;
  // p is the next byte to read and end is one past the last byte of the section or body; every
  // read tests p against this end, never against the module size.
  uint64_t p, end;
};

// Reads an unsigned LEB128 number of at most 32 bits and advances r.p; wa_leb rejects an encoding
// that runs past end or sets bits above 32, and the instance then records "bad number".
int u32(Rd& r, uint32_t* out) {
  uint64_t v;
  if (wa_leb(r.w->b, r.end, &r.p, 0, 32, &v) < 0) return wa_fail(r.w, "bad number");
  *out = (uint32_t)v;
  return 0;
}

// Tables are made with at least one entry, so an empty one still exists.
template <class T>
T* alloc_table(Wa* w, uint64_t count) {
  T* t = (T*)calloc(count ? count : 1, sizeof(T));
  // On failure the error is recorded and null is returned, so each caller can test the pointer and
  // return -1.
  if (!t) wa_fail(w, "out of memory");
  return t;
}

// Each entry is the byte 0x60, a parameter count, that many value-type bytes, a result count and
// that many bytes; only the two counts are kept, the type bytes are skipped.
int read_types(Rd& r) {
  Wa* w = r.w;
  uint32_t count;
  if (u32(r, &count) < 0) return -1;
  if (count > WA_MAXTYPES) return wa_fail(w, "too many types");
  if (!(w->types = alloc_table<WaType>(w, count))) return -1;
  // ntypes is set before the entries are read, so after a failure part-way the later entries stay
  // zero from calloc and the table is still freed by wa_free.
  w->ntypes = count;
  for (uint32_t i = 0; i < count; i++) {
    if (r.p >= r.end || w->b[r.p] != 0x60) return wa_fail(w, "bad type");
    r.p++;
    uint32_t np, nr;
    if (u32(r, &np) < 0) return -1;
    // Each parameter takes at least one byte, so a count larger than the bytes left cannot be
    // honest; the test also keeps the skip below from moving r.p past end.
    if (np > WA_MAXPARAMS || np > r.end - r.p) return wa_fail(w, "too many parameters");
    r.p += np;
    if (u32(r, &nr) < 0) return -1;
    if (nr > WA_MAXRESULTS || nr > r.end - r.p) return wa_fail(w, "too many results");
    r.p += nr;
    // Stored as bytes; the limit checks above bound both counts before the narrowing.
    w->types[i].np = (uint8_t)np;
    w->types[i].nr = (uint8_t)nr;
  }
  return 0;
}

// A name: a length and that many bytes, which must lie inside the section.
int read_name(Rd& r, const char** s, uint32_t* len, const char* err) {
  if (u32(r, len) < 0) return -1;
  // The length is compared with the bytes left, so the name lies wholly inside the section; *s
  // points into the module copy and is not terminated.
  if (*len > r.end - r.p) return wa_fail(r.w, err);
  *s = (const char*)r.w->b + r.p;
  r.p += *len;
  return 0;
}

int read_imports(Rd& r) {
  Wa* w = r.w;
  uint32_t count;
  if (u32(r, &count) < 0) return -1;
  if (count > WA_MAXIMPORTS) return wa_fail(w, "too many imports");
  if (!(w->impid = alloc_table<uint8_t>(w, count))) return -1;
  // Replaces the one-entry ftype made by wa_load_module; the section order check lets this run at
  // most once, before read_functions extends the table.
  free(w->ftype);
  if (!(w->ftype = alloc_table<uint32_t>(w, (uint64_t)count + 1))) return -1;
  for (uint32_t i = 0; i < count; i++) {
    const char *mod, *field;
    uint32_t ml, fl, type;
    if (read_name(r, &mod, &ml, "bad import") < 0) return -1;
    if (read_name(r, &field, &fl, "bad import") < 0) return -1;
    if (r.p >= r.end) return wa_fail(w, "bad import");
    // Any kind byte other than 0 is a non-function import and stops the load.
    if (w->b[r.p++] != 0) return wa_fail(w, "only function imports are supported");
    if (u32(r, &type) < 0) return -1;
    if (type >= w->ntypes) return wa_fail(w, "bad import type");
    // wa_wasi_id gives 0 for names it does not know; such imports are still accepted, and at a
    // call the run sends id 0 to the hook when one is set, otherwise to wa_host.
    w->impid[i] = wa_wasi_id(mod, ml, field, fl);
    w->ftype[i] = type;
    // nimp and nfunc grow with each accepted import, so after a failure they count only the
    // imports that were fully read.
    w->nimp = w->nfunc = i + 1;
  }
  return 0;
}

int read_functions(Rd& r) {
  Wa* w = r.w;
  uint32_t count;
  if (u32(r, &count) < 0) return -1;
  if (count > WA_MAXFUNCS) return wa_fail(w, "too many functions");
  // In 64 bits so adding the imports to the count cannot wrap. Example: 3 imports and 5 functions
  // give total 8 and a 9-entry ftype.
  uint64_t total = (uint64_t)w->nimp + count;
  // realloc keeps the import types at the front; without an import section the block grown here is
  // the one-entry table from wa_load_module.
  uint32_t* ft = (uint32_t*)realloc(w->ftype, (total + 1) * sizeof(uint32_t));
  if (!ft) return wa_fail(w, "out of memory");
  w->ftype = ft;
  // Zeroes the entries from nimp up to and including total, the spare entry among them.
  memset(ft + w->nimp, 0, ((uint64_t)count + 1) * sizeof(uint32_t));
  // The three body tables are indexed by function index minus nimp, one entry per defined
  // function.
  if (!(w->fstart = alloc_table<uint32_t>(w, count))) return -1;
  if (!(w->fend = alloc_table<uint32_t>(w, count))) return -1;
  if (!(w->fnlocals = alloc_table<uint32_t>(w, count))) return -1;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t type;
    if (u32(r, &type) < 0) return -1;
    if (type >= w->ntypes) return wa_fail(w, "bad function type");
    ft[w->nimp + i] = type;
  }
  // nfunc is raised only after every type index checked out; wa_load_module then takes nfunc -
  // nimp as the number of bodies the code section must hold.
  w->nfunc = (uint32_t)total;
  return 0;
}

// Limits: flags, minimum, and the maximum when flag bit 0 is set.
int read_limits(Rd& r, uint32_t* min, uint32_t* max, int* hasmax) {
  uint32_t flags;
  if (u32(r, &flags) < 0 || u32(r, min) < 0) return -1;
  *hasmax = flags & 1;
  if (*hasmax && u32(r, max) < 0) return -1;
  return 0;
}

int read_table(Rd& r) {
  Wa* w = r.w;
  uint32_t count, min, max;
  int hasmax;
  if (u32(r, &count) < 0) return -1;
  if (count > 1) return wa_fail(w, "only one table is supported");
  // With no table, w->table stays null and tsize stays 0, so read_elements refuses every element
  // and call_indirect traps on every index.
  if (count == 0) return 0;
  if (r.p >= r.end) return wa_fail(w, "bad number");
  if (w->b[r.p++] != 0x70) return wa_fail(w, "only funcref tables");
  if (read_limits(r, &min, &max, &hasmax) < 0) return -1;
  // Only the minimum sizes the table; a declared maximum is read and dropped.
  if (min > WA_MAXTABLE) return wa_fail(w, "table too big");
  if (!(w->table = alloc_table<uint32_t>(w, min))) return -1;
  // All-ones bytes make every slot 0xFFFFFFFF, the value call_indirect treats as an empty slot;
  // the spare entry of a zero-size table is filled too.
  memset(w->table, 0xFF, (min ? min : 1) * sizeof(uint32_t));
  w->tsize = min;
  return 0;
}

int read_memory(Rd& r) {
  Wa* w = r.w;
  // max starts at 0 so it has a value when the limits carry no maximum.
  uint32_t count, min, max = 0;
  int hasmax;
  if (u32(r, &count) < 0) return -1;
  if (count > 1) return wa_fail(w, "only one memory is supported");
  if (count == 0) return 0;
  if (read_limits(r, &min, &max, &hasmax) < 0) return -1;
  if (min > WA_MAXPAGES) return wa_fail(w, "memory too big");
  // maxpages is the declared maximum when there is one below WA_MAXPAGES, otherwise WA_MAXPAGES;
  // memory.grow refuses to go past it. Example: a maximum of 10 gives 10.
  w->maxpages = hasmax && max < WA_MAXPAGES ? max : WA_MAXPAGES;
  // One byte past the pages, so even a minimum of 0 gives a real buffer; memory.grow keeps this
  // extra byte when it reallocates.
  w->mem = (uint8_t*)calloc((uint64_t)min * WA_PAGE + 1, 1);
  if (!w->mem) return wa_fail(w, "out of memory for the module");
  w->pages = min;
  return 0;
}

int read_globals(Rd& r) {
  Wa* w = r.w;
  uint32_t count;
  if (u32(r, &count) < 0) return -1;
  if (count > WA_MAXGLOBALS) return wa_fail(w, "too many globals");
  if (!(w->glob = alloc_table<uint64_t>(w, count))) return -1;
  for (uint32_t i = 0; i < count; i++) {
    // The two skipped bytes are the value type and the mutability flag; neither is kept, so every
    // global is a raw 64-bit slot set from its init expression.
    if (r.end - r.p < 2) return wa_fail(w, "bad global");
    r.p += 2;
    if (wa_const_expr(w, &r.p, r.end, &w->glob[i]) < 0) return -1;
    // nglob counts only globals whose init expression was read, which is the bound global.get and
    // global.set test.
    w->nglob = i + 1;
  }
  return 0;
}

int read_exports(Rd& r) {
  Wa* w = r.w;
  uint32_t count;
  // Exports are not stored, so the count needs no limit; each one still has to parse inside the
  // section.
  if (u32(r, &count) < 0) return -1;
  for (uint32_t i = 0; i < count; i++) {
    const char* name;
    uint32_t len, index;
    if (read_name(r, &name, &len, "bad export") < 0) return -1;
    if (r.p >= r.end) return wa_fail(w, "bad export");
    uint8_t kind = w->b[r.p++];
    if (u32(r, &index) < 0) return -1;
    // Non-function exports are skipped only after their index was read, so the reader stays in
    // step.
    if (kind != 0) continue;
    if (index > INT32_MAX) index = INT32_MAX;  // past every function: "bad entry"
    // _start wins over main in either order; the last _start wins.
    if (len == 6 && memcmp(name, "_start", 6) == 0) w->entry = (int32_t)index;
    else if (len == 4 && memcmp(name, "main", 4) == 0 && w->entry < 0) w->entry = (int32_t)index;
  }
  return 0;
}

int read_elements(Rd& r) {
  Wa* w = r.w;
  uint32_t count;
  if (u32(r, &count) < 0) return -1;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t flags, n;
    uint64_t off;
    if (u32(r, &flags) < 0) return -1;
    // Only the form with flags 0, an offset expression followed by function indices, is read.
    if (flags != 0) return wa_fail(w, "unsupported element segment");
    // off is the raw 64-bit value of the init expression; an i32 constant yields at most
    // 0xFFFFFFFF.
    if (wa_const_expr(w, &r.p, r.end, &off) < 0) return -1;
    if (u32(r, &n) < 0) return -1;
    for (uint32_t j = 0; j < n; j++) {
      uint32_t f;
      if (u32(r, &f) < 0) return -1;
      // In 64 bits, so no offset can wrap past the test.
      if (off >= w->tsize || j >= w->tsize - off) return wa_fail(w, "element past the table");
      w->table[off + j] = f;
    }
  }
  return 0;
}

int read_code(Rd& r, uint32_t nbodies) {
  Wa* w = r.w;
  uint32_t count;
  if (u32(r, &count) < 0) return -1;
  // nbodies is 0 when there was no function section, so a code section is then only accepted with
  // a count of 0.
  if (count != nbodies) return wa_fail(w, "code does not match functions");
  for (uint32_t i = 0; i < count; i++) {
    uint32_t size, groups;
    if (u32(r, &size) < 0) return -1;
    if (size > r.end - r.p) return wa_fail(w, "body past the end");
    // A reader limited to the body, so its local declarations and wa_scan cannot read into the
    // next body.
    Rd body{w, r.p, r.p + size};
    // The outer reader moves past the whole body whatever the body's own parse consumes.
    r.p += size;
    if (u32(body, &groups) < 0) return -1;
    uint64_t locals = 0;
    for (uint32_t g = 0; g < groups; g++) {
      uint32_t c;
      if (u32(body, &c) < 0) return -1;
      if (body.p >= body.end) return wa_fail(w, "bad locals");
      // Skips the value type of the group; locals are untyped slots.
      body.p++;
      // Summed in 64 bits and checked after each group, so counts near 2^32 cannot wrap the total.
      locals += c;
      if (locals > WA_MAXLOCALS) return wa_fail(w, "too many locals");
    }
    w->fnlocals[i] = (uint32_t)locals;
    // fstart is the first instruction after the local declarations; fend is one past the body, so
    // its final end byte sits at fend - 1, the byte start_fn and calls use as the function label's
    // target.
    w->fstart[i] = (uint32_t)body.p;
    w->fend[i] = (uint32_t)body.end;
    // wa_scan gets the body's code range once its bounds and locals are stored; its failure stops
    // the load.
    if (wa_scan(w, body.p, body.end) < 0) return -1;
  }
  return 0;
}

int read_data(Rd& r) {
  Wa* w = r.w;
  uint32_t count;
  if (u32(r, &count) < 0) return -1;
  if (count && !w->mem) return wa_fail(w, "data without memory");
  for (uint32_t i = 0; i < count; i++) {
    uint32_t flags, idx, len;
    uint64_t off = 0;
    if (u32(r, &flags) < 0) return -1;
    // For flags 2 the memory index is read and not used.
    if (flags == 2 && u32(r, &idx) < 0) return -1;
    if (flags == 0 || flags == 2) {
      if (wa_const_expr(w, &r.p, r.end, &off) < 0) return -1;
    } else if (flags != 1) {
      return wa_fail(w, "bad data segment");
    }
    if (u32(r, &len) < 0) return -1;
    if (len > r.end - r.p) return wa_fail(w, "bad data");
    uint64_t size = (uint64_t)w->pages * WA_PAGE;
    // Flags 1 segments are skipped without a copy.
    if (flags != 1) {
      // off > size is tested first so size - off cannot wrap. Example: size 100, off 90, len 20:
      // 20 > 10 fails.
      if (off > size || len > size - off) return wa_fail(w, "data past the memory");
      memcpy(w->mem + off, w->b + r.p, len);
    }
    r.p += len;
  }
  return 0;
}

// Place of a section the loader reads in the standard order; 0 for the sections it skips wherever
// they stand (custom sections, the data count section and unknown ids).
int section_rank(uint8_t id) { return id >= 1 && id <= 11 ? id : 0; }

}  // namespace

int wa_fail(Wa* w, const char* text) {
  // Only the first error is kept; later calls leave it, so the message names the earliest failure.
  // Every call returns -1, so callers can write return wa_fail(...).
  if (!w->err[0]) {
    size_t len = strlen(text);
    // Longer texts are cut to fit WA_ERRLEN with room for the terminator.
    if (len > WA_ERRLEN - 1) len = WA_ERRLEN - 1;
    memcpy(w->err, text, len);
    w->err[len] = 0;
  }
  return -1;
}

int wa_leb(const uint8_t* b, uint64_t end, uint64_t* pos, int sgn, int bits, uint64_t* out) {
  uint64_t p = *pos, v = 0;
  unsigned shift = 0;
  uint8_t byte;
  do {
    // shift passes 63 after ten bytes, which ends any over-long encoding.
    if (p >= end || shift > 63) return -1;
    byte = b[p++];
    // Bits shifted past bit 63 are dropped; the tenth byte contributes only its lowest bit.
    v |= (uint64_t)(byte & 0x7F) << shift;
    shift += 7;
  } while (byte & 0x80);
  if (sgn) {
    // Sign extension from the last byte's bit 6. Example: the single byte 0x7F gives v 0x7F, shift
    // 7, and bit 0x40 set fills everything above, so v is all ones (-1). Signed values are not
    // range-checked against bits.
    if (shift < 64 && (byte & 0x40)) v |= ~0ull << shift;
  } else if (bits < 64 && (v >> bits) != 0) {
    return -1;
  }
  *pos = p;
  *out = v;
  return 0;
}

// Reads one constant instruction and its closing 0x0B; *pos moves only when the whole expression
// is valid.
int wa_const_expr(Wa* w, uint64_t* pos, uint64_t end, uint64_t* out) {
  uint64_t p = *pos, v = 0;
  if (p >= end) return wa_fail(w, "bad init");
  uint8_t op = w->b[p++];
  switch (op) {
    case 0x41:
      if (wa_leb(w->b, end, &p, 1, 32, &v) < 0) return wa_fail(w, "bad init");
      // The signed value is cut to 32 bits, so -1 is stored as 0xFFFFFFFF and not sign-extended
      // into the upper half.
      v = (uint32_t)v;
      break;
    case 0x42:
      if (wa_leb(w->b, end, &p, 1, 64, &v) < 0) return wa_fail(w, "bad init");
      break;
    case 0x43:
    case 0x44: {
      uint64_t k = op == 0x43 ? 4 : 8;
      if (end - p < k) return wa_fail(w, "bad init");
      // Four or eight bytes assembled in little-endian order, giving the float's bit pattern
      // without any float conversion.
      for (uint64_t i = 0; i < k; i++) v |= (uint64_t)w->b[p + i] << (8 * i);
      p += k;
      break;
    }
    default:
      return wa_fail(w, "unsupported init expression");
  }
  // A constant must be followed directly by 0x0B; longer expressions are refused.
  if (p >= end || w->b[p] != 0x0B) return wa_fail(w, "bad init");
  *pos = p + 1;
  *out = v;
  return 0;
}

uint8_t wa_wasi_id(const char* mod, uint64_t modlen, const char* field, uint64_t fieldlen) {
  static const char* const wasi[] = {
      "fd_write", "fd_read", "proc_exit", "args_sizes_get", "args_get", "environ_sizes_get",
      "environ_get", "clock_time_get", "random_get", "fd_close", "fd_fdstat_get", "fd_seek",
      "fd_prestat_get", "fd_prestat_dir_name", "sched_yield", "fd_fdstat_set_flags", "fd_tell",
      "fd_filestat_get", "fd_filestat_set_size", "fd_readdir", "path_open", "path_filestat_get",
      "path_unlink_file", "path_rename", "fd_sync", "fd_datasync", "fd_advise",
      "path_create_directory"};
  static const char* const win[] = {"win_open",   "win_row",    "win_cursor", "win_clear",
                                    "event_next", "wait_event", "win_close"};
  // Returns base + position for an exact name match, so the first name of the first list gets 1
  // and of the second 101; 0 means unknown. Example: fd_read gives 2.
  auto find = [&](const auto& names, int base) -> uint8_t {
    for (size_t i = 0; i < std::size(names); i++)
      if (strlen(names[i]) == fieldlen && memcmp(names[i], field, fieldlen) == 0)
        return (uint8_t)(base + i);
    return 0;
  };
  if (modlen == 22 && memcmp(mod, "wasi_snapshot_preview1", 22) == 0) return find(wasi, 1);
  if (modlen == 7 && memcmp(mod, "vextral", 7) == 0) return find(win, 101);
  return 0;
}

int wa_load_module(Wa* w) {
  // entry and startfn stay -1 unless the export and start sections set them.
  w->entry = -1;
  w->startfn = -1;
  w->maxpages = WA_MAXPAGES;
  if (w->n < 8 || memcmp(w->b, kMagic, 8) != 0) return wa_fail(w, "not a WebAssembly module");
  // Tables every run needs, even for a module without the sections that make them.
  if (!(w->ftype = alloc_table<uint32_t>(w, 1))) return -1;
  uint32_t nbodies = 0;
  int have_code = 0, last_rank = 0;
  uint64_t p = 8;
  // Section by section until the module ends; each section is an id byte, an unsigned size and
  // that many bytes.
  while (p < w->n) {
    uint8_t id = w->b[p++];
    uint64_t size;
    if (wa_leb(w->b, w->n, &p, 0, 32, &size) < 0) return wa_fail(w, "bad section");
    if (size > w->n - p) return wa_fail(w, "section past the end");
    Rd r{w, p, p + size};
    // The next section's position is fixed here, so bytes a reader leaves unread at the end of its
    // section are ignored.
    p += size;
    int rank = section_rank(id);
    if (rank) {
      // A repeated or misplaced section would build its tables twice or out of step.
      if (rank <= last_rank) return wa_fail(w, "section out of order");
      last_rank = rank;
    }
    int rc = 0;
    switch (id) {
      case 1: rc = read_types(r); break;
      case 2: rc = read_imports(r); break;
      case 3:
        rc = read_functions(r);
        // The number of bodies the code section must hold.
        nbodies = w->nfunc - w->nimp;
        break;
      case 4: rc = read_table(r); break;
      case 5: rc = read_memory(r); break;
      case 6: rc = read_globals(r); break;
      case 7: rc = read_exports(r); break;
      case 8: {
        uint32_t s = 0;
        rc = u32(r, &s);
        // startfn is stored before the check; on failure the load ends anyway.
        w->startfn = (int32_t)s;
        if (rc == 0 && s >= w->nfunc) rc = wa_fail(w, "bad start function");
        break;
      }
      case 9: rc = read_elements(r); break;
      case 10:
        rc = read_code(r, nbodies);
        have_code = 1;
        break;
      case 11: rc = read_data(r); break;
      default: break;
    }
    if (rc < 0) return -1;
  }
  // A function section with bodies needs a code section.
  if (nbodies && !have_code) return wa_fail(w, "functions without code");
  // A module without a memory still gets its one spare byte, so memory is never a null pointer.
  if (!w->mem && !(w->mem = (uint8_t*)calloc(1, 1))) return wa_fail(w, "out of memory");
  return 0;
}

int wa_load(Wa* w) {
  if (wa_load_module(w) < 0) return -1;
  if (w->entry < 0) return wa_fail(w, "no _start or main export");
  // The entry must be a defined function, not an import; the INT32_MAX clamp in read_exports lands
  // here.
  if ((uint32_t)w->entry < w->nimp || (uint32_t)w->entry >= w->nfunc) return wa_fail(w, "bad entry");
  return 0;
}
