// Host functions: the system-interface subset over a small deterministic world (input string,
// collected output, a counter clock, a fixed random stream, the in-memory folder) and the
// program's text window. Every request outside linear memory answers WE_FAULT, never a trap.
#include <cstdlib>
#include <cstring>

#include "wa_folder.h"

namespace {

// A cap on the iovec count of one read or write. Descriptors 0 to 2 are the standard streams and 3
// is the folder, so fds[i] is descriptor i + 4.
constexpr uint32_t kMaxIovs = 1024;
constexpr uint32_t kFirstFd = 4;

// a and size come from 32-bit values, so their 64-bit sum cannot wrap. An empty range that ends
// exactly at the end of memory also passes.
bool usable(const Wa* w, uint64_t a, uint64_t size) {
  return a + size <= (uint64_t)w->pages * WA_PAGE;
}
// memcpy allows any alignment. Every caller checks usable on the address first.
uint32_t rd32(const Wa* w, uint64_t a) {
  uint32_t v;
  memcpy(&v, w->mem + a, 4);
  return v;
}
void wr32(Wa* w, uint64_t a, uint32_t v) { memcpy(w->mem + a, &v, 4); }
void wr64(Wa* w, uint64_t a, uint64_t v) { memcpy(w->mem + a, &v, 8); }

// The open descriptor behind fd, or null: a number 4 to 19 whose slot names an existing entry.
WaFd* fdslot(Wa* w, uint32_t fd) {
  if (fd < kFirstFd || fd >= kFirstFd + WA_MAXFD) return nullptr;
  WaFd* d = &w->fds[fd - kFirstFd];
  // The entry index is checked against nfiles, so a descriptor never reaches past the folder's
  // entries.
  if (!d->used || !w->files || d->file < 0 || (uint32_t)d->file >= w->nfiles) return nullptr;
  return d;
}
WaFile* fdfile(Wa* w, uint32_t fd) {
  WaFd* d = fdslot(w, fd);
  return d ? &w->files[d->file] : nullptr;
}

// The buffer is allocated at its full WA_OUTMAX the first time. Bytes beyond that cap are dropped,
// yet WE_OK is still returned and the caller counts the whole length as written.
uint32_t wa_out(Wa* w, const uint8_t* p, uint64_t len) {
  if (!w->out && !(w->out = (uint8_t*)malloc(WA_OUTMAX))) return WE_NOMEM;
  uint64_t k = WA_OUTMAX - w->outn;
  if (len < k) k = len;
  memcpy(w->out + w->outn, p, k);
  w->outn += k;
  return WE_OK;
}

// Reads up to len bytes at *pos of the n bytes at src into p and moves *pos past them; answers
// how many, 0 at or past the end.
uint64_t take(uint8_t* p, uint64_t len, const uint8_t* src, uint64_t n, uint64_t* pos) {
  // Example: n = 10, *pos = 8, len = 5 gives k = 2 and *pos = 10; a second call then gives 0.
  uint64_t k = *pos < n ? n - *pos : 0;
  if (k > len) k = len;
  if (k) memcpy(p, src + *pos, k);
  *pos += k;
  return k;
}

// Arguments are the descriptor, the iovec array address, its count and the address that receives
// the byte total. Each iovec is 8 bytes: a base address, then a length.
uint32_t wa_rw(Wa* w, const uint64_t* a, bool write) {
  uint32_t fd = (uint32_t)a[0], iovs = (uint32_t)a[1], niov = (uint32_t)a[2], cnt = (uint32_t)a[3];
  if (!usable(w, cnt, 4) || niov > kMaxIovs || !usable(w, iovs, (uint64_t)niov * 8)) return WE_FAULT;
  WaFd* d = nullptr;
  // Descriptors from 4 up must be open, and they must be writable to take a write. Below 4, writes
  // go only to 1 or 2 and reads come only from 0, so 3 is refused.
  if (fd >= kFirstFd) {
    if (!(d = fdslot(w, fd)) || (write && !d->w)) return WE_BADF;
  } else if (write ? (fd != 1 && fd != 2) : fd != 0) {
    return WE_BADF;
  }
  uint64_t total = 0;
  for (uint32_t i = 0; i < niov; i++) {
    uint32_t base = rd32(w, iovs + 8ull * i), len = rd32(w, iovs + 8ull * i + 4);
    if (!usable(w, base, len)) return WE_FAULT;
    uint8_t* p = w->mem + base;
    if (d) {
      WaFile* f = &w->files[d->file];
      if (write) {
        // In append mode the position jumps to the current end before each iovec is written.
        if (d->app) d->pos = f->n;
        uint32_t e = wa_fgrow(w, f, d->pos + len);
        if (e) {
          // A failure on the first iovec is returned as the error. After some bytes are written,
          // the loop stops and the partial count is reported.
          if (total == 0) return e;
          break;
        }
        // When pos is past the end, wa_fgrow has zero-filled the gap, so a seek beyond the end
        // followed by a write leaves zeros between.
        if (len) memcpy(f->data + d->pos, p, len);
        d->pos += len;
        f->dirty = 1;
        total += len;
      } else {
        uint64_t k = take(p, len, f->data, f->n, &d->pos);
        total += k;
        // A short read ends the call, so later iovecs stay unfilled.
        if (k < len) break;
      }
    } else if (write) {
      if (uint32_t e = wa_out(w, p, len)) return e;
      total += len;
    } else {
      uint64_t k = take(p, len, w->in, w->inlen, &w->inpos);
      total += k;
      if (k < len) break;
    }
  }
  wr32(w, cnt, (uint32_t)total);
  return WE_OK;
}

// A path: leading "./" pairs and then "/" bytes are dropped; nothing left or "." is the folder.
uint32_t wa_path(Wa* w, uint32_t ptr, uint32_t len, char* name, bool* folder) {
  // Example: "././/a.txt" loses "./" twice, then the leading "/", which leaves "a.txt".
  if (!usable(w, ptr, len)) return WE_FAULT;
  const char* s = (const char*)w->mem + ptr;
  while (len >= 2 && s[0] == '.' && s[1] == '/') s += 2, len -= 2;
  while (len && s[0] == '/') s++, len--;
  *folder = len == 0 || (len == 1 && s[0] == '.');
  if (*folder) return WE_OK;
  // Name buffers hold 64 bytes. The folder is flat, so a name with a slash or a NUL cannot exist
  // and answers WE_NOENT.
  if (len > 60) return WE_INVAL;
  if (memchr(s, '/', len) || memchr(s, 0, len)) return WE_NOENT;
  memcpy(name, s, len);
  name[len] = 0;
  return WE_OK;
}

// Zeroes 64 bytes, then writes the type byte at offset 16, a 1 at offset 24 and the size at offset
// 32. Callers check all 64 bytes first.
void wa_filestat(Wa* w, uint32_t buf, uint8_t type, uint64_t size) {
  memset(w->mem + buf, 0, 64);
  w->mem[buf + 16] = type;
  wr64(w, buf + 24, 1);
  wr64(w, buf + 32, size);
}

void close_fds_on(Wa* w, int file) {
  for (WaFd& d : w->fds)
    if (d.used && d.file == file) d = WaFd{};
}

// The base must be the folder, descriptor 3. Bits 1, 2, 4 and 8 of oflags act as create,
// directory, exclusive and truncate. Rights bit 64 or truncation makes the descriptor writable,
// and bit 1 of fdflags selects append.
uint32_t path_open(Wa* w, const uint64_t* a) {
  uint32_t dirfd = (uint32_t)a[0], path = (uint32_t)a[2], plen = (uint32_t)a[3];
  uint32_t oflags = (uint32_t)a[4], fdflags = (uint32_t)a[7], opened = (uint32_t)a[8];
  uint64_t rights = a[5];
  if (!usable(w, opened, 4)) return WE_FAULT;
  if (dirfd != 3) return WE_BADF;
  char name[64];
  bool folder;
  if (uint32_t e = wa_path(w, path, plen, name, &folder)) return e;
  // Opening the folder itself returns descriptor 3 and uses no slot.
  if (folder) {
    if (oflags & 1) return WE_ISDIR;
    wr32(w, opened, 3);
    return WE_OK;
  }
  if (oflags & 2) return WE_NOENT;
  int at = wa_find(w, name);
  if (at >= 0 && (oflags & 1) && (oflags & 4)) return WE_EXIST;
  if (at < 0 && !(oflags & 1)) return WE_NOENT;
  // The descriptor slot is found before the file is made or emptied, so an open refused for
  // want of a slot leaves the folder as it was.
  uint32_t slot = 0;
  while (slot < WA_MAXFD && w->fds[slot].used) slot++;
  if (slot == WA_MAXFD) return WE_MFILE;
  if (at < 0) {
    if ((at = wa_newfile(w, name)) < 0) return WE_NOSPC;
  } else if (oflags & 8) {
    WaFile& f = w->files[at];
    // Truncation gives the bytes back to the folder total but keeps the buffer.
    w->totalbytes -= f.n;
    f.n = 0;
    f.dirty = 1;
  }
  w->fds[slot] = WaFd{at, 0, 1, (uint8_t)((rights & 64) || (oflags & 8)), (uint8_t)(fdflags & 1)};
  wr32(w, opened, kFirstFd + slot);
  return WE_OK;
}

// Live entries are numbered from 1, and the first cookie of them are skipped. Each record is a
// 24-byte header (number twice, name length, type 4) followed by the name. Example: files "a" and
// "bb" with blen 40 give 25 bytes and then 15, so used is 40.
uint32_t fd_readdir(Wa* w, const uint64_t* a) {
  uint32_t fd = (uint32_t)a[0], buf = (uint32_t)a[1], blen = (uint32_t)a[2], used = (uint32_t)a[4];
  uint64_t cookie = a[3];
  if (fd != 3) return WE_BADF;
  if (!usable(w, buf, blen) || !usable(w, used, 4)) return WE_FAULT;
  uint64_t at = 0, num = 0;
  for (uint32_t i = 0; w->files && i < w->nfiles && at < blen; i++) {
    const WaFile& f = w->files[i];
    if (!f.used || f.gone) continue;
    if (++num <= cookie) continue;
    uint32_t nl = (uint32_t)strlen(f.name);
    uint8_t ent[24 + 64] = {};
    memcpy(ent, &num, 8);
    memcpy(ent + 8, &num, 8);
    memcpy(ent + 16, &nl, 4);
    ent[20] = 4;
    memcpy(ent + 24, f.name, nl);
    uint64_t k = 24 + nl;
    // at < blen holds inside the loop, so this subtraction cannot wrap.
    if (k > blen - at) k = blen - at;  // a partial entry ends the listing
    memcpy(w->mem + buf + at, ent, k);
    at += k;
  }
  wr32(w, used, (uint32_t)at);
  return WE_OK;
}

// Both directory arguments must be the folder. Renaming a file onto its own name succeeds and
// changes nothing.
uint32_t path_rename(Wa* w, const uint64_t* a) {
  if ((uint32_t)a[0] != 3 || (uint32_t)a[3] != 3) return WE_BADF;
  char from[64], to[64];
  bool folder;
  if (uint32_t e = wa_path(w, (uint32_t)a[1], (uint32_t)a[2], from, &folder)) return e;
  if (folder) return WE_INVAL;
  if (uint32_t e = wa_path(w, (uint32_t)a[4], (uint32_t)a[5], to, &folder)) return e;
  if (folder) return WE_INVAL;
  int src = wa_find(w, from);
  if (src < 0) return WE_NOENT;
  if (strcmp(from, to) == 0) return WE_OK;
  int dst = wa_find(w, to);
  if (dst >= 0) {
    // A replaced target's bytes leave the total. The source's bytes move without being recounted.
    w->totalbytes -= w->files[dst].n;
  } else if ((dst = wa_newfile(w, to)) < 0) {
    return WE_NOSPC;
  }
  WaFile& s = w->files[src];
  WaFile& t = w->files[dst];
  // The source is marked gone but not dirty, so wa_changed lists it only if it was handed in.
  // Descriptors on the source follow it to the target.
  free(t.data);
  t.data = s.data;
  t.n = s.n;
  t.cap = s.cap;
  t.dirty = 1;
  s.data = nullptr;
  s.n = s.cap = 0;
  s.gone = 1;
  s.dirty = 0;
  for (WaFd& d : w->fds)
    if (d.used && d.file == src) d.file = dst;
  return WE_OK;
}

uint32_t path_filestat(Wa* w, const uint64_t* a, bool unlink) {
  // A stat takes its path from a[2] and a[3], while an unlink takes it from a[1] and a[2]; both
  // use a[4] only as the stat buffer.
  uint32_t path = (uint32_t)a[unlink ? 1 : 2], plen = (uint32_t)a[unlink ? 2 : 3];
  uint32_t buf = (uint32_t)a[4];
  if ((uint32_t)a[0] != 3) return WE_BADF;
  if (!unlink && !usable(w, buf, 64)) return WE_FAULT;
  char name[64];
  bool folder;
  uint32_t e = wa_path(w, path, plen, name, &folder);
  // Removing the folder answers WE_ISDIR, but only when the path itself decoded without error.
  if (unlink && !e && folder) return WE_ISDIR;
  if (e) return e;
  if (folder) {
    wa_filestat(w, buf, 3, 0);
    return WE_OK;
  }
  int at = wa_find(w, name);
  if (at < 0) return WE_NOENT;
  WaFile& f = w->files[at];
  if (!unlink) {
    wa_filestat(w, buf, 4, f.n);
    return WE_OK;
  }
  // The removed entry keeps its buffer while n drops to 0, and every descriptor on it is closed.
  w->totalbytes -= f.n;
  f.n = 0;
  f.gone = 1;
  f.dirty = 0;
  close_fds_on(w, at);
  return WE_OK;
}

// Window calls answer 1 or 0, not WASI numbers. Row buffers of WA_COLS + 1 bytes are allocated
// once and kept, so reopening with more rows only adds the missing ones.
uint32_t win_host(Wa* w, uint32_t id, const uint64_t* a) {
  switch (id) {
    case 101: {
      uint32_t cols = (uint32_t)a[0], rows = (uint32_t)a[1];
      if (cols < 10 || cols > WA_COLS || rows < 4 || rows > WA_ROWS) return 0;
      for (uint32_t i = 0; i < rows; i++)
        if (!w->ui_row[i] && !(w->ui_row[i] = (char*)calloc(WA_COLS + 1, 1))) return 0;
      w->ui_open = 1;
      w->ui_cols = cols;
      w->ui_rows = rows;
      w->ui_dirty = 1;
      return 1;
    }
    case 102: {
      uint32_t row = (uint32_t)a[0], ptr = (uint32_t)a[1], len = (uint32_t)a[2];
      if (!w->ui_open || row >= w->ui_rows || !usable(w, ptr, len)) return 0;
      // Text is clipped to the window width, and bytes outside 32 to 126 show as '?'. The
      // terminator makes the new text replace the whole row.
      if (len > w->ui_cols) len = w->ui_cols;
      char* t = w->ui_row[row];
      for (uint32_t i = 0; i < len; i++) {
        uint8_t c = w->mem[ptr + i];
        t[i] = c >= 32 && c <= 126 ? (char)c : '?';
      }
      t[len] = 0;
      w->ui_dirty = 1;
      return 1;
    }
    case 103:
      if (!w->ui_open) return 0;
      w->ui_cx = (uint32_t)a[0];
      w->ui_cy = (uint32_t)a[1];
      w->ui_dirty = 1;
      return 1;
    case 104:
      if (!w->ui_open) return 0;
      for (uint32_t i = 0; i < w->ui_rows; i++) w->ui_row[i][0] = 0;
      w->ui_dirty = 1;
      return 1;
    case 105: case 106: {
      uint32_t ptr = (uint32_t)a[0];
      if (!usable(w, ptr, 16)) return 0;
      // With no event queued, 106 also sets pause_req, while 105 only answers 0.
      if (!w->ev_n) {
        if (id == 106) w->pause_req = 1;
        return 0;
      }
      // Events are 16 bytes each, taken from a ring of WA_EVQ entries.
      memcpy(w->mem + ptr, w->ev[w->ev_head], 16);
      w->ev_head = (w->ev_head + 1) % WA_EVQ;
      w->ev_n--;
      return 1;
    }
    // Closing the window also ends the program with exit code 0.
    case 107:
      w->ui_closed = 1;
      w->exited = 1;
      w->exitcode = 0;
      return 0;
    default:
      return WE_NOSYS;
  }
}

}  // namespace

uint32_t wa_host(Wa* w, uint32_t id, const uint64_t* a) {
  if (id > 100) return win_host(w, id, a);
  switch (id) {
    case 1: return wa_rw(w, a, true);
    case 2: return wa_rw(w, a, false);
    case 3:
      w->exitcode = (int32_t)(uint32_t)a[0];
      w->exited = 1;
      return WE_OK;
    case 4: case 6: {
      uint32_t c = (uint32_t)a[0], s = (uint32_t)a[1];
      if (!usable(w, c, 4) || !usable(w, s, 4)) return WE_FAULT;
      wr32(w, c, 0);
      wr32(w, s, 0);
      return WE_OK;
    }
    case 5: case 7: case 15: case 16: case 25: case 26: case 27:
      return WE_OK;
    case 8: {
      uint32_t t = (uint32_t)a[2];
      if (!usable(w, t, 8)) return WE_FAULT;
      // The clock ignores what is asked and moves 1000 per call, so readings rise the same way on
      // every run.
      w->clock += 1000;
      wr64(w, t, w->clock);
      return WE_OK;
    }
    case 9: {
      uint32_t buf = (uint32_t)a[0], len = (uint32_t)a[1];
      if (!usable(w, buf, len)) return WE_FAULT;
      // A shift-xor step on the 64-bit state yields one byte each, so the same state gives the
      // same bytes.
      for (uint32_t i = 0; i < len; i++) {
        w->rnd ^= w->rnd << 13;
        w->rnd ^= w->rnd >> 7;
        w->rnd ^= w->rnd << 17;
        w->mem[buf + i] = (uint8_t)w->rnd;
      }
      return WE_OK;
    }
    case 10: {
      uint32_t fd = (uint32_t)a[0];
      // Closing 0 to 3 succeeds and does nothing. A closed slot is zeroed, so fdslot rejects it
      // and path_open can reuse it.
      if (fd <= 3) return WE_OK;
      WaFd* d = fdslot(w, fd);
      if (!d) return WE_BADF;
      *d = WaFd{};
      return WE_OK;
    }
    case 11: {
      uint32_t fd = (uint32_t)a[0], buf = (uint32_t)a[1];
      if (fd > 3 && !fdslot(w, fd)) return WE_BADF;
      if (!usable(w, buf, 24)) return WE_FAULT;
      memset(w->mem + buf, 0, 8);
      // The type byte is 2 for the standard streams, 3 for the folder and 4 for a file, and 16
      // bytes with all bits set follow at offset 8.
      w->mem[buf] = fd <= 2 ? 2 : fd == 3 ? 3 : 4;
      memset(w->mem + buf + 8, 0xFF, 16);
      return WE_OK;
    }
    case 12: {
      uint32_t fd = (uint32_t)a[0], whence = (uint32_t)a[2], out = (uint32_t)a[3];
      WaFd* d = fdslot(w, fd);
      // Descriptors 0 to 3 cannot seek, so they answer WE_SPIPE.
      if (!d) return fd <= 3 ? WE_SPIPE : WE_BADF;
      if (!usable(w, out, 8)) return WE_FAULT;
      // 128-bit arithmetic keeps base plus a signed 64-bit offset from overflowing. Example: pos
      // 100 with offset -150 gives -50, which answers WE_INVAL. A seek past the end grows nothing
      // until a write.
      __int128 base;
      if (whence == 0) base = 0;
      else if (whence == 1) base = d->pos;
      else if (whence == 2) base = w->files[d->file].n;
      else return WE_INVAL;
      __int128 np = base + (int64_t)a[1];
      if (np < 0 || np > (__int128)WA_FILEBYTES) return WE_INVAL;
      d->pos = (uint64_t)np;
      wr64(w, out, d->pos);
      return WE_OK;
    }
    case 13: {
      uint32_t buf = (uint32_t)a[1];
      if ((uint32_t)a[0] != 3) return WE_BADF;
      if (!usable(w, buf, 8)) return WE_FAULT;
      // Eight bytes: zero, then a 32-bit 1 at offset 4. The one-byte name "." is what case 14
      // writes.
      memset(w->mem + buf, 0, 8);
      wr32(w, buf + 4, 1);
      return WE_OK;
    }
    case 14: {
      uint32_t ptr = (uint32_t)a[1], len = (uint32_t)a[2];
      if ((uint32_t)a[0] != 3) return WE_BADF;
      // A zero length or an unusable pointer answers WE_INVAL, not WE_FAULT.
      if (len < 1 || !usable(w, ptr, 1)) return WE_INVAL;
      w->mem[ptr] = '.';
      return WE_OK;
    }
    case 17: {
      uint32_t out = (uint32_t)a[1];
      WaFd* d = fdslot(w, (uint32_t)a[0]);
      if (!d) return WE_BADF;
      if (!usable(w, out, 8)) return WE_FAULT;
      wr64(w, out, d->pos);
      return WE_OK;
    }
    case 18: {
      uint32_t fd = (uint32_t)a[0], buf = (uint32_t)a[1];
      if (!usable(w, buf, 64)) return WE_FAULT;
      if (fd <= 2) wa_filestat(w, buf, 2, 0);
      else if (fd == 3) wa_filestat(w, buf, 3, 0);
      else if (WaFile* f = fdfile(w, fd)) wa_filestat(w, buf, 4, f->n);
      else return WE_BADF;
      return WE_OK;
    }
    case 19: {
      WaFd* d = fdslot(w, (uint32_t)a[0]);
      uint64_t size = a[1];
      // Resizing needs a writable descriptor. Growth goes through wa_fgrow's limits and zero fill,
      // and shrinking keeps the capacity.
      if (!d || !d->w) return WE_BADF;
      if (size > WA_FILEBYTES) return WE_FBIG;
      WaFile& f = w->files[d->file];
      if (size > f.n) {
        if (uint32_t e = wa_fgrow(w, &f, size)) return e;
      } else {
        w->totalbytes -= f.n - size;
        f.n = size;
      }
      f.dirty = 1;
      return WE_OK;
    }
    case 20: return fd_readdir(w, a);
    case 21: return path_open(w, a);
    case 22: return path_filestat(w, a, false);
    case 23: return path_filestat(w, a, true);
    case 24: return path_rename(w, a);
    case 28: return WE_NOTSUP;
    default: return WE_NOSYS;
  }
}
