// Run-time programs and the picture text (see hc_prog.h).
#include "hc_prog.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bi_core.h"
#include "hc_out.h"
#include "hc_text.h"

// Indexed by program number from 1 to g_prog_count. A refused load still uses its number, with
// g_prog_ok left 0, so lookups and pictures skip it.
int32_t g_prog_count;
uint64_t g_prog_hash[PROG_ROOM];
int32_t g_prog_ok[PROG_ROOM];
char g_prog_err[PROG_ERR];
// The text each program was loaded from, as given (the loader writes over its own copy); empty
// for a program taken from a picture, whose original text the picture does not carry.
static std::vector<std::string>* g_prog_src;
// The loaded copies (the operations point into them); freed only by prog_reset.
static std::vector<char*>* g_prog_copies;

uint64_t prog_hash(const char* p, size_t n) { return hc_fnv1a64((const uint8_t*)p, n); }

void prog_set_error(const char* msg) {
  // strnlen caps the copy at PROG_ERR - 1 bytes so the NUL always fits; a 200-byte message keeps
  // its first 159.
  size_t n = strnlen(msg, PROG_ERR - 1);
  memcpy(g_prog_err, msg, n);
  g_prog_err[n] = 0;
}

static std::string& prog_src(int no) {
  // Made on first use with PROG_ROOM empty entries, so any program number indexes it; prog_reset
  // deletes it and the next use makes a fresh one.
  if (!g_prog_src) g_prog_src = new std::vector<std::string>(PROG_ROOM);
  return (*g_prog_src)[(size_t)no];
}

void prog_reset() {
  g_prog_count = 0;
  memset(g_prog_hash, 0, sizeof g_prog_hash);
  memset(g_prog_ok, 0, sizeof g_prog_ok);
  g_prog_err[0] = 0;
  delete g_prog_src;
  g_prog_src = nullptr;
  // Every loaded copy is freed here, so operation tables that point into them are no longer usable
  // after this call.
  if (g_prog_copies)
    for (char* c : *g_prog_copies) free(c);
  delete g_prog_copies;
  g_prog_copies = nullptr;
}

// Loads a copy of text under number no (kept for the run: the operations point into it).
static bool load_as(Vm* vm, int no, const char* text, size_t n) {
  char* copy = (char*)hc_alloc(n + 1);
  memcpy(copy, text, n);
  copy[n] = 0;
  // The copy is recorded before loading, so prog_reset frees it even when the load fails.
  if (!g_prog_copies) g_prog_copies = new std::vector<char*>();
  g_prog_copies->push_back(copy);
  // Cleared first so the error copied below is this load's own.
  hc_load_error[0] = 0;
  int rc = hc_load_text(copy, n, no, &vm->ops, &vm->nops, &vm->opcap, &vm->blocks, &vm->nb,
                        &vm->bcap);
  g_prog_ok[no] = rc == 0;
  if (rc) prog_set_error(hc_load_error);
  return rc == 0;
}

int prog_load(Vm* vm, const char* text, size_t n) {
  // Cleared on entry, so after a success or a reuse the error text reads empty.
  g_prog_err[0] = 0;
  // Each refusal sets the error text and answers 0 through the comma operator; neither one uses a
  // program number.
  if (n > PROG_TEXT_MAX) return prog_set_error("the program is larger than 1 MiB"), 0;
  if (g_prog_count >= PROG_MAX) return prog_set_error("too many programs have been loaded"), 0;
  uint64_t h = prog_hash(text, n);
  // The same text loaded twice is the same program. The hash alone does not decide it: two
  // texts of one hash are two programs (a text taken from a picture is known by its hash only).
  for (int no = 1; no <= g_prog_count; no++) {
    // Refused programs are skipped, so loading a refused text again takes a new number.
    if (!g_prog_ok[no] || g_prog_hash[no] != h) continue;
    const std::string& src = prog_src(no);
    if (src.empty() || (src.size() == n && memcmp(src.data(), text, n) == 0)) return no;
  }
  // The number is taken before loading, so a failed load still uses it up.
  int no = ++g_prog_count;
  g_prog_hash[no] = h;
  bool ok = load_as(vm, no, text, n);
  // Only a successful load keeps its text for the byte comparison above.
  if (ok) prog_src(no).assign(text, n);
  return ok ? no : 0;
}

// ---- the builder and the reader ----

Sb::~Sb() { free(p); }

void Sb::put(const char* s, size_t len) {
  if (bad) return;
  // Capacity doubles from 4096 until the text, the new bytes and a NUL fit: with n = 4000 and len
  // = 200 it grows from 4096 to 8192.
  if (n + len + 1 > cap) {
    uint64_t nc = cap ? cap : 4096;
    while (n + len + 1 > nc) nc *= 2;
    char* np = (char*)realloc(p, nc);
    // The old buffer stays in p and bad sticks, so every later put is dropped.
    if (!np) {
      bad = 1;
      return;
    }
    p = np;
    cap = nc;
  }
  memcpy(p + n, s, len);
  n += len;
  p[n] = 0;
}
void Sb::put(const char* s) { put(s, strlen(s)); }

void Sb::u(uint64_t v, char t) {
  char buf[24];
  int k = snprintf(buf, sizeof buf, "%llu", (unsigned long long)v);
  // buf holds the longest value, 20 digits, plus the terminator.
  if (t) buf[k++] = t;
  put(buf, (size_t)k);
}

void Sb::i(int64_t v) {
  if (v < 0) put("-", 1);
  // Negating through unsigned keeps INT64_MIN exact: 0 - 2^63 as uint64 is 2^63.
  u(v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v, ';');
}

void Sb::str(const char* s, size_t len) {
  // The field is 'S', the length, ':' and the bytes: str("ab", 2) writes "S2:ab".
  put("S", 1);
  u(len, ':');
  put(s, len);
}

int64_t Rd::num() {
  if (bad) return 0;
  bool neg = i < n && p[i] == '-';
  if (neg) i++;
  uint64_t v = 0;
  int digits = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') {
    v = v * 10 + (uint64_t)(p[i++] - '0');
    digits++;
    if (v > 4000000000000000000ull) break;
  }
  // A value needs at least one digit and a ';' or ':' terminator, which is consumed: "-12;" gives
  // -12, while "12" at the end of the text or "x;" marks bad.
  if (!digits || v > 4000000000000000000ull || i >= n || (p[i] != ';' && p[i] != ':')) {
    bad = 1;
    return 0;
  }
  i++;
  return neg ? -(int64_t)v : (int64_t)v;
}

std::string Rd::str() {
  if (bad) return {};
  if (i >= n || p[i] != 'S') {
    bad = 1;
    return {};
  }
  i++;
  int64_t len = num();
  // A count longer than the bytes left marks bad: "S5:abc" fails.
  if (bad || len < 0 || (uint64_t)len > n - i) {
    bad = 1;
    return {};
  }
  std::string s(p + i, (size_t)len);
  i += (uint64_t)len;
  return s;
}

bool Rd::lit(const char* s) {
  size_t len = strlen(s);
  if (bad || n - i < len || memcmp(p + i, s, len) != 0) {
    bad = 1;
    return false;
  }
  i += len;
  return true;
}

static const char HEX[] = "0123456789ABCDEF";

void img_escape(const char* s, size_t n, Sb& out) {
  size_t run = 0;  // plain bytes waiting to be written in one piece
  for (size_t i = 0; i < n; i++) {
    uint8_t c = (uint8_t)s[i];
    // Bytes 32 to 126 other than '%' are gathered into runs; every other byte becomes %XX in
    // upper-case hex, so a newline becomes %0A and '%' becomes %25.
    if (c >= 32 && c <= 126 && c != '%') {
      run++;
      continue;
    }
    out.put(s + i - run, run);
    run = 0;
    char e[3] = {'%', HEX[c >> 4], HEX[c & 15]};
    out.put(e, 3);
  }
  // Flushes the run after the last escaped byte, which is the whole text when nothing needed
  // escaping.
  out.put(s + n - run, run);
}

bool img_unescape(const char* s, size_t n, std::string& out) {
  out.clear();
  out.reserve(n);
  for (size_t i = 0; i < n; i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two more bytes; an escape that is cut short refuses the whole text.
    if (n - i < 3) return false;
    int hi = hct_hex_digit((uint8_t)s[i + 1]), lo = hct_hex_digit((uint8_t)s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += (char)(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// ---- the program picture ----

// One program's text rebuilt from its operations: loading it gives the same operations back.
static void rebuild(Vm* vm, int no, Sb& t) {
  char num[NUM_TEXT_MAX];
  for (size_t i = 0; i < vm->nops; i++) {
    const Op& op = vm->ops[i];
    if (op.prog != no) continue;
    t.put(op.tag);
    t.put("|", 1);
    // An empty argument is written as '_' and a lone '_' as %5F, so the two load back apart.
    if (op.a0len == 0) t.put("_", 1);
    else if (op.a0len == 1 && op.a0[0] == '_') t.put("%5F", 3);
    else
      for (uint32_t j = 0; j < op.a0len; j++) {
        uint8_t c = (uint8_t)op.a0[j];
        // Only control bytes, '%' and '|' are escaped here, because '|' separates the fields and
        // '\n' ends an operation. Bytes from 127 up stay raw until img_escape escapes the whole
        // picture.
        if (c < 32 || c == '%' || c == '|') {
          char e[3] = {'%', HEX[c >> 4], HEX[c & 15]};
          t.put(e, 3);
        } else {
          t.put(op.a0 + j, 1);
        }
      }
    t.put("|", 1);
    t.put(num, num_text(op.a1, num));
    t.put("\n", 1);
  }
}

bool img_progs(Vm* vm, std::string& out) {
  Sb body;
  int count = 0;
  for (int no = 1; no <= g_prog_count; no++) count += g_prog_ok[no] == 1;
  body.put("SPRG1;");
  body.u((uint64_t)count, ';');
  bool bad = false;
  for (int no = 1; no <= g_prog_count; no++) {
    if (g_prog_ok[no] != 1) continue;
    Sb t;
    rebuild(vm, no, t);
    bad |= t.bad != 0;
    body.u((uint64_t)no, ';');
    // The hash goes as two halves, low first, each below 2^32; img_load_progs joins them as (hi <<
    // 32) + lo.
    body.u(g_prog_hash[no] & 0xffffffffu, ';');
    body.u(g_prog_hash[no] >> 32, ';');
    body.str(t.p ? t.p : "", t.n);
  }
  body.put("END;");
  Sb esc;
  // Escaping runs only when both builders are whole; any failed allocation gives the one error and
  // leaves out as it was.
  if (!bad && !body.bad) img_escape(body.p, body.n, esc);
  if (bad || body.bad || esc.bad) {
    prog_set_error("out of memory");
    return false;
  }
  out.assign(esc.p, esc.n);
  return true;
}

int img_load_progs(Vm* vm, const char* text, size_t n) {
  std::string raw;
  if (!img_unescape(text, n, raw)) return prog_set_error("the program picture is damaged"), 0;
  if (raw.compare(0, 6, "SPRG1;") != 0) return prog_set_error("the program picture is not one"), 0;
  Rd r(raw.data() + 6, raw.size() - 6);
  int64_t count = r.num();
  for (int64_t e = 0; e < count && !r.bad; e++) {
    int64_t no = r.num();
    uint64_t lo = (uint64_t)r.num(), hi = (uint64_t)r.num();
    std::string t = r.str();
    // A number outside 1..PROG_MAX stops the reading without an error; the END; check below then
    // decides.
    if (r.bad || no < 1 || no > PROG_MAX) break;
    uint64_t h = (hi << 32) + lo;
    // A number already in use must hold a loaded program with the same hash, which is skipped.
    // Anything else answers 0 and leaves entries loaded before it in place.
    if (no <= g_prog_count) {
      if (g_prog_ok[no] == 1 && g_prog_hash[no] == h) continue;
      return prog_set_error("a program of the picture clashes with one already loaded"), 0;
    }
    // Skipped numbers become refused entries with hash 0: reading number 3 into an empty table
    // leaves 1 and 2 with g_prog_ok 0.
    while (g_prog_count < no - 1) {
      g_prog_count++;
      g_prog_hash[g_prog_count] = 0;
      g_prog_ok[g_prog_count] = 0;
    }
    g_prog_count = (int32_t)no;
    // The picture's hash is stored, and load_as leaves the source empty, so prog_load matches this
    // program by hash alone.
    g_prog_hash[no] = h;
    if (!load_as(vm, (int)no, t.data(), t.size()))
      return prog_set_error("a program of the picture would not load"), 0;
  }
  // A count larger than the entries present and a cut-short picture both end here.
  if (r.bad || !r.lit("END;")) return prog_set_error("the program picture is damaged"), 0;
  return 1;
}
