// The artifact loader. The text is written in place: field separators and decoded escapes become
// NUL-terminated texts, and the operations point into it for the whole run.
#include "hc_load.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bi_core.h"
#include "hc_builtin.h"
#include "hc_names.h"
#include "hc_out.h"
#include "hc_text.h"
#include "hc_val.h"

const char* interned_names[HC_NAMES_MAX];
int g_nids = 0;
char hc_load_error[160];
bool hc_fuse_ops = true;
uint64_t hc_junction_looks = 0;

namespace {

struct OpName { const char* name; uint8_t code; };
// The operation table with its alternative spellings.
const OpName kOpNames[] = {
    {"pulse", OP_PULSE}, {"load_float", OP_PULSE},
    {"pulse_str", OP_PULSE_STR}, {"load_string", OP_PULSE_STR},
    {"sense", OP_SENSE}, {"load", OP_SENSE},
    {"hold", OP_HOLD}, {"store", OP_HOLD},
    {"grow_organ", OP_GROW_ORGAN}, {"read_field", OP_READ_FIELD},
    {"write_field", OP_WRITE_FIELD}, {"grow_list", OP_GROW_LIST},
    {"probe", OP_PROBE}, {"implant", OP_IMPLANT}, {"combine", OP_COMBINE},
    {"subtract", OP_SUBTRACT}, {"sub", OP_SUBTRACT},
    {"scale", OP_SCALE}, {"mul", OP_SCALE},
    {"divide", OP_DIVIDE}, {"div", OP_DIVIDE},
    {"threshold_eq", OP_EQ}, {"cmp_eq", OP_EQ},
    {"threshold_ne", OP_NE}, {"cmp_ne", OP_NE},
    {"threshold_lt", OP_LT}, {"cmp_lt", OP_LT},
    {"threshold_le", OP_LE}, {"cmp_le", OP_LE},
    {"threshold_gt", OP_GT}, {"cmp_gt", OP_GT},
    {"threshold_ge", OP_GE}, {"cmp_ge", OP_GE},
    {"signal", OP_SIGNAL}, {"output", OP_OUTPUT}, {"junction", OP_JUNCTION},
    {"route", OP_ROUTE}, {"gate", OP_GATE},
    {"dispatch", OP_DISPATCH}, {"call", OP_DISPATCH},
    {"builtin", OP_BUILTIN},
    {"checktype", OP_CHECKTYPE}, {"checkret", OP_CHECKTYPE},
    {"discard", OP_DISCARD}, {"block", OP_BLOCK}, {"end", OP_END},
};

// Decodes the %XX escapes of [p, end) in place and NUL-terminates the result.
size_t decode_escapes(char* p, char* end) {
  char* w = p;
  for (char* r = p; r < end; r++) {
    int h, l;
    if (*r == '%' && end - r >= 3 && (h = hct_hex_digit((uint8_t)r[1])) >= 0 &&
        (l = hct_hex_digit((uint8_t)r[2])) >= 0) {
      *w++ = (char)(h * 16 + l);
      r += 2;
    } else {
      *w++ = *r;
    }
  }
  *w = 0;
  return strlen(p);  // an escaped NUL ends the text
}

// Interning: a hash of the names to their ids, the same answer as a scan in order.
constexpr int HASH_ROOM = HC_NAMES_MAX * 2;
int16_t g_hash[HASH_ROOM];
bool g_hash_ready = false;

uint32_t name_hash(const char* s) { return hc_fnv1a32((const uint8_t*)s, strlen(s)); }

// The hash slot of the name: its id's, or the empty slot where it would go.
uint32_t intern_slot(const char* name) {
  if (!g_hash_ready) {
    for (int i = 0; i < HASH_ROOM; i++) g_hash[i] = -1;
    for (int i = 0; i < g_nids; i++) {  // names interned before (a table reset by tests)
      uint32_t h = name_hash(interned_names[i]) % HASH_ROOM;
      while (g_hash[h] >= 0) h = (h + 1) % HASH_ROOM;
      g_hash[h] = (int16_t)i;
    }
    g_hash_ready = true;
  }
  uint32_t h = name_hash(name) % HASH_ROOM;
  while (g_hash[h] >= 0 && strcmp(interned_names[g_hash[h]], name) != 0) h = (h + 1) % HASH_ROOM;
  return h;
}

// Answers the name's id, or -1 when the table is full.
int intern(const char* name) {
  uint32_t h = intern_slot(name);
  if (g_hash[h] >= 0) return g_hash[h];
  if (g_nids >= HC_NAMES_MAX) return -1;
  interned_names[g_nids] = name;
  g_hash[h] = (int16_t)g_nids;
  return g_nids++;
}

// The number field as strtod reads it. Most fields are small whole numbers ("0", "-3"), which
// are exact as doubles, so they are read here; anything else goes to strtod.
double number_field(const char* f) {
  const char* p = f + (*f == '-');
  uint64_t v = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9' && digits < 15) v = v * 10 + (uint64_t)(*p++ - '0'), digits++;
  if (digits == 0 || *p) return strtod(f, nullptr);
  return *f == '-' ? -(double)v : (double)v;
}

uint8_t guard_kind(const char* t) {
  if (!strcmp(t, "float")) return G_FLOAT;
  if (!strcmp(t, "string")) return G_STR;
  if (!strcmp(t, "list")) return G_LIST;
  if (!strcmp(t, "organ")) return G_ORGAN;
  if (!strcmp(t, "nil")) return G_NIL;
  if (!strcmp(t, "bool")) return G_BOOL;
  return G_RECORD;
}

// A whole count from a number argument: -1 when it is not a number at or above 0 that a stack
// could hold (such a count always faults as damaged).
int32_t whole_count(double a1) {
  if (!(a1 >= 0) || a1 >= 2147483647.0) return -1;
  return (int32_t)a1;
}

int refuse(int prog, const char* msg) {
  snprintf(hc_load_error, sizeof hc_load_error, "%s", msg);
  if (prog == 0) eout("hc_exec: %s\n", msg);
  return 2;
}

template <class T>
void grow(T** tab, size_t n, size_t* cap, size_t first_room) {
  if (n < *cap) return;
  size_t c = *cap ? *cap * 2 : first_room;
  *tab = (T*)hc_realloc(*tab, c * sizeof(T));
  *cap = c;
}

bool simple_operand(const Op& o) {
  return o.code == OP_PULSE || (o.code == OP_SENSE && o.sidx >= 0);
}
// The ten number operations a fused run may hold, in the order of their fused kinds.
int number_op(uint8_t c) {
  static const uint8_t order[10] = {OP_COMBINE, OP_SUBTRACT, OP_SCALE, OP_DIVIDE, OP_EQ,
                                    OP_NE,      OP_LT,       OP_LE,    OP_GT,     OP_GE};
  for (int i = 0; i < 10; i++)
    if (order[i] == c) return i;
  return -1;
}

bool is_builtin(const Op& o, BiFn fn, int k) {
  return o.code == OP_BUILTIN && o.bfn == fn && o.k == k && !hc_user_refusal(o.a0);
}

// How many operations from o[i] make one operand of a wide fused run: a simple operand (1), the
// length of a variable (2), a variable's list item (3); 0 none.
unsigned wide_operand(const Op* o, size_t i, size_t n) {
  if (i + 1 < n && o[i].code == OP_SENSE && o[i].sidx >= 0) {
    if (is_builtin(o[i + 1], bi_len, 1)) return 2;
    if (i + 2 < n && simple_operand(o[i + 1]) && o[i + 2].code == OP_PROBE) return 3;
  }
  return i < n && simple_operand(o[i]) ? 1 : 0;
}

// Marks the heads of the runs the loop may do in one step when the operands are numbers: no jump
// can land inside such a run, since none of its operations after the first is a junction. The
// loop runs builtin len/1 and push/2 itself (the core family's functions, as the table gives
// them; neither is refused to a program).
void fuse_runs(Op* o, size_t first, size_t n) {
  if (!hc_fuse_ops) return;
  for (size_t i = first; i < n; i++) {
    if (is_builtin(o[i], bi_len, 1)) o[i].xcode = (uint8_t)OP_X_LEN;
    if (is_builtin(o[i], bi_push, 2)) o[i].xcode = (uint8_t)OP_X_PUSH;
  }
  for (size_t i = first; i + 2 < n; i++) {
    if (i + 3 < n && o[i].code == OP_SENSE && o[i].sidx >= 0 && simple_operand(o[i + 1]) &&
        is_builtin(o[i + 2], bi_push, 2) && o[i + 3].code == OP_HOLD &&
        o[i + 3].sid == o[i].sid && o[i + 3].sidx == o[i].sidx) {
      o[i].xcode = (uint8_t)OP_FUSED_PUSH;
      continue;
    }
    unsigned w1 = wide_operand(o, i, n);
    unsigned w2 = w1 ? wide_operand(o, i + w1, n) : 0;
    int bin = w2 && i + w1 + w2 < n ? number_op(o[i + w1 + w2].code) : -1;
    if (bin < 0) {
      if (o[i].code == OP_SENSE && o[i].sidx >= 0 && simple_operand(o[i + 1]) &&
          o[i + 2].code == OP_PROBE)
        o[i].xcode = (uint8_t)OP_FUSED_PROBE;
      continue;
    }
    size_t t = i + w1 + w2 + 1;  // the tail
    o[i].fk = FK_PUSH;
    if (t < n && o[t].code == OP_GATE) o[i].fk = FK_GATE;
    else if (t < n && o[t].code == OP_HOLD && o[t].sidx >= 0) o[i].fk = FK_HOLD;
    if (w1 == 1 && w2 == 1) {
      o[i].xcode = (uint8_t)(OP_FUSED + bin * 3 + o[i].fk);
    } else {
      o[i].fw = (uint8_t)(w1 | w2 << 2);
      o[i].xcode = (uint8_t)(OP_FUSED_WIDE + bin * 3 + o[i].fk);
    }
  }
}

// Junction linking: a table from label to the junction last seen with it, and the cell that
// junction lies in (an entry of another cell counts as absent, so no clearing between cells).
struct JEntry { uint64_t bits; size_t cell; size_t at; };
struct JTable {
  JEntry* e = nullptr;
  size_t mask = 0;
  int shift = 60;  // 64 less the room's bits: the hash is the product's top bits
  explicit JTable(size_t junctions) {
    size_t room = 16;
    while (room < junctions * 2) room *= 2, shift--;
    e = (JEntry*)hc_alloc(room * sizeof(JEntry));
    mask = room - 1;
    clear();
  }
  ~JTable() { free(e); }
  void clear() {
    for (size_t i = 0; i <= mask; i++) e[i] = JEntry{0, SIZE_MAX, 0};
  }
  JEntry& slot(uint64_t bits) {
    // Whole-number labels differ only in their top bits: fold them down before the multiply.
    size_t h = (size_t)(((bits ^ bits >> 32) * 0x9E3779B97F4A7C15ull) >> shift);
    hc_junction_looks++;
    while (e[h].cell != SIZE_MAX && e[h].bits != bits) h = (h + 1) & mask, hc_junction_looks++;
    return e[h];
  }
};

// A label as a key: equal doubles give equal keys (0 and -0 alike); NaN, which equals nothing,
// gives false.
bool label_key(double label, uint64_t* bits) {
  if (label != label) return false;
  if (label == 0) label = 0.0;
  memcpy(bits, &label, sizeof *bits);
  return true;
}

bool is_jump(const Op& o) { return o.code == OP_ROUTE || o.code == OP_GATE; }

// Gives every route and gate of the cells blocks[first_block, nb) its junction, in linear time:
// the first junction after it in its cell, else the nearest one before it; HC_JI_NONE when its
// cell has none. A cell runs from its block line to the next block line or the end of its own
// program's operations, so a jump never lands in a program loaded later. Operations ahead of
// the first block line belong to no cell and are left to resolve_junction.
void link_junctions(Op* o, size_t n, const Block* blocks, size_t first_block, size_t nb) {
  if (first_block == nb) return;
  size_t lo = blocks[first_block].first, junctions = 0;
  for (size_t i = lo; i < n; i++) junctions += o[i].code == OP_JUNCTION;
  hc_junction_looks += 3 * (n - lo);  // this count and the two passes
  JTable t(junctions);
  // Operation i of cell b: a junction is remembered for its label; a jump still without one
  // takes the remembered one when it lies in its cell.
  auto visit = [&](size_t i, size_t b) {
    uint64_t bits;
    if (o[i].code == OP_JUNCTION) {
      if (label_key(o[i].a1, &bits)) t.slot(bits) = JEntry{bits, b, i};
    } else if (is_jump(o[i]) && o[i].ji == HC_JI_NONE && label_key(o[i].a1, &bits)) {
      const JEntry& e = t.slot(bits);
      if (e.cell == b) o[i].ji = (int32_t)e.at;
    }
  };
  // Backward: the table holds, per label, the nearest junction after the operation.
  size_t b = nb - 1;
  for (size_t i = n; i-- > lo;) {
    while (i < blocks[b].first) b--;
    if (is_jump(o[i])) o[i].ji = HC_JI_NONE;
    visit(i, b);
  }
  // Forward: the nearest junction before the operation, for those with none after it.
  t.clear();
  b = first_block;
  for (size_t i = lo; i < n; i++) {
    while (b + 1 < nb && i >= blocks[b + 1].first) b++;
    visit(i, b);
  }
}

}  // namespace

// The cells by name, so that finding a cell costs one lookup, not a walk of the cell table per
// call site or spawn: per program, the last cell of each name, and per dotted ending (the text
// after any "." of a cell's name) how many cells end so and the last of them, for the bare method
// rule; and per name text (the very pointer a cell's name is) the first cell that has it. Cells
// are only ever appended; the index takes in the new ones when it is next asked.
uint64_t hc_cell_looks;

namespace {
// Every bit of x moves the low bits the tables are indexed by (names that differ little, and
// name texts a few bytes apart, spread over the whole table).
uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return x ^ x >> 33;
}

// The first cell whose name is this text (cells named "_" share one).
struct CellAt {
  const char* name;
  int32_t cell;
};
struct CellKey {
  const char* name;  // a cell's name, or the text after one of its "."
  int32_t prog;
  int32_t ending;    // 0 a whole name, 1 a dotted ending
  int32_t cell;      // the last such cell
  int32_t count;     // how many cells (endings only)
};
struct CellIndex {
  CellKey* e = nullptr;
  size_t room = 0, used = 0, indexed = 0;
  CellAt* at = nullptr;
  size_t at_room = 0, at_used = 0;

  static size_t at_hash(const char* name) {
    return (size_t)mix((uint64_t)(uintptr_t)name);
  }
  const CellAt* find_at(const char* name) const {
    if (!at_room) return nullptr;
    for (size_t h = at_hash(name) & (at_room - 1);; h = (h + 1) & (at_room - 1)) {
      hc_cell_looks++;
      if (!at[h].name) return nullptr;
      if (at[h].name == name) return &at[h];
    }
  }
  void put_at(const char* name, int32_t cell) {
    if ((at_used + 1) * 2 > at_room) hc_open_grow(at, at_room, 256, [](const CellAt& x) { return at_hash(x.name); });
    size_t h = at_hash(name) & (at_room - 1);
    for (; at[h].name; h = (h + 1) & (at_room - 1))
      if (at[h].name == name) return;  // an earlier cell has it
    at[h] = CellAt{name, cell};
    at_used++;
  }

  static size_t hash(const char* name, int32_t prog, int32_t ending) {
    uint32_t h = hc_fnv1a32((const uint8_t*)name, strlen(name));
    return (size_t)mix((uint64_t)h ^ (uint64_t)(uint32_t)prog << 32 ^ (uint64_t)ending << 63);
  }
  CellKey* find(const char* name, int32_t prog, int32_t ending) {
    if (!room) return nullptr;
    for (size_t h = hash(name, prog, ending) & (room - 1);; h = (h + 1) & (room - 1)) {
      CellKey& k = e[h];
      hc_cell_looks++;
      if (!k.name) return nullptr;
      if (k.prog == prog && k.ending == ending && strcmp(k.name, name) == 0) return &k;
    }
  }
  void put(const char* name, int32_t prog, int32_t ending, int32_t cell) {
    if ((used + 1) * 2 > room)
      hc_open_grow(e, room, 256, [](const CellKey& k) { return hash(k.name, k.prog, k.ending); });
    size_t h = hash(name, prog, ending) & (room - 1);
    for (; e[h].name; h = (h + 1) & (room - 1)) {
      CellKey& k = e[h];
      if (k.prog == prog && k.ending == ending && strcmp(k.name, name) == 0) {
        k.cell = cell;
        k.count++;
        return;
      }
    }
    e[h] = CellKey{name, prog, ending, cell, 1};
    used++;
  }
  void take_in(const Block* blocks, size_t nb) {
    for (; indexed < nb; indexed++) {
      const Block& b = blocks[indexed];
      put(b.name, b.prog, 0, (int32_t)indexed);
      for (const char* p = b.name; *p; p++)
        if (*p == '.') put(p + 1, b.prog, 1, (int32_t)indexed);
      put_at(b.name, (int32_t)indexed);
    }
  }
  void reset() {
    free(e);
    free(at);
    *this = CellIndex{};
  }
};
CellIndex g_cell_index;
}  // namespace

int32_t hc_cell_find(const Block* blocks, size_t nb, int32_t prog, const char* name) {
  g_cell_index.take_in(blocks, nb);
  if (const CellKey* k = g_cell_index.find(name, prog, 0)) return k->cell;
  const CellKey* k = g_cell_index.find(name, prog, 1);
  return k && k->count == 1 ? k->cell : -1;
}

int32_t hc_cell_last(const Block* blocks, size_t nb, int32_t prog, const char* name) {
  g_cell_index.take_in(blocks, nb);
  const CellKey* k = g_cell_index.find(name, prog, 0);
  return k ? k->cell : -1;
}

int32_t hc_cell_at(const Block* blocks, size_t nb, const char* name) {
  g_cell_index.take_in(blocks, nb);
  const CellAt* a = g_cell_index.find_at(name);
  return a ? a->cell : -1;
}

int hc_name_id(const char* name) {
  uint32_t h = intern_slot(name);
  return g_hash[h];
}

void hc_load_reset() {
  g_nids = 0;
  g_hash_ready = false;
  g_cell_index.reset();
}

namespace {
// Tags are decoded through a small table keyed by length and first and last two bytes (apart for
// every name above), then one comparison confirms: every line of an artifact is decoded.
constexpr unsigned TAG_ROOM = 128;
unsigned tag_key(const char* t, size_t len) {
  unsigned a = len ? (uint8_t)t[0] : 0, y = len > 1 ? (uint8_t)t[len - 2] : 0,
           z = len ? (uint8_t)t[len - 1] : 0;
  return (unsigned)(len * 131 + a * 31 + y * 7 + z) % TAG_ROOM;
}
struct TagTable {
  int8_t at[TAG_ROOM];  // index into kOpNames, -1 empty
  TagTable() {
    memset(at, -1, sizeof at);
    for (size_t i = 0; i < sizeof kOpNames / sizeof kOpNames[0]; i++) {
      unsigned h = tag_key(kOpNames[i].name, strlen(kOpNames[i].name));
      while (at[h] >= 0) h = (h + 1) % TAG_ROOM;
      at[h] = (int8_t)i;
    }
  }
};
const TagTable g_tags;
}  // namespace

uint8_t hc_op_code(const char* tag) {
  size_t len = strlen(tag);
  for (unsigned h = tag_key(tag, len); g_tags.at[h] >= 0; h = (h + 1) % TAG_ROOM) {
    const OpName& o = kOpNames[g_tags.at[h]];
    if (strcmp(o.name, tag) == 0) return o.code;
  }
  return OP_UNKNOWN;
}

static char g_empty[1] = {0};

int hc_load_text(char* text, size_t len, int prog, Op** ops, size_t* n, size_t* cap,
                 Block** blocks, size_t* nb, size_t* bcap) {
  hc_load_error[0] = 0;
  size_t start = 0;
  if (len >= 8 && memcmp(text, "HAZELHC1", 8) == 0) {
    if (len < 12)
      return refuse(prog, "the artifact carries the HAZELHC1 magic but its header is truncated - "
                          "REFUSING to load");
    const unsigned char* v = (const unsigned char*)text + 8;
    uint32_t ver = (uint32_t)v[0] << 24 | (uint32_t)v[1] << 16 | (uint32_t)v[2] << 8 | v[3];
    if (ver < 1 || ver > 31)
      return refuse(prog, "the artifact declares an op-table version this floor does not know "
                          "(known: 1..=31) - REFUSING to load");
    start = 12;
  }
  char* p = text + start;
  char* end = p + strnlen(p, len - start);  // the text ends at its first NUL
  size_t first_op = *n, first_block = *nb;

  while (p < end) {
    char* nl = (char*)memchr(p, '\n', (size_t)(end - p));
    char* le = nl ? nl : end;
    char* next = nl ? nl + 1 : end;
    while (le > p && le[-1] == '\r') le--;
    *le = 0;  // the line ends here (a line feed, a carriage return or the text's NUL)
    char* bar1 = le > p ? (char*)memchr(p, '|', (size_t)(le - p)) : nullptr;
    char* bar2 = bar1 ? (char*)memchr(bar1 + 1, '|', (size_t)(le - bar1 - 1)) : nullptr;
    if (!bar2) { p = next; continue; }
    *bar1 = 0;
    *bar2 = 0;
    Op op{};
    op.tag = p;
    char* a0 = bar1 + 1;
    if (bar2 - a0 == 1 && a0[0] == '_') {
      op.a0 = g_empty;
      op.a0len = 0;
    } else {
      op.a0 = a0;
      op.a0len = (uint32_t)decode_escapes(a0, bar2);
    }
    op.a1 = number_field(bar2 + 1);
    op.sid = -1; op.sidx = -1; op.prog = prog; op.bi = -1; op.bnb = 0; op.ji = -1;
    op.code = hc_op_code(op.tag);
    op.xcode = op.code;
    op.k = whole_count(op.a1);
    if (op.code == OP_CHECKTYPE) {
      const char* colon = strchr(op.a0, ':');
      op.gtype = colon ? colon + 1 : op.a0;
      op.guard = guard_kind(op.gtype);
      // 0 names the top, as -16 does (the form checkret uses); otherwise the number over 16,
      // cut toward zero.
      double q = std::trunc(op.a1 / 16);
      op.gpos = op.a1 == 0 ? -1 : std::isnan(q) ? 0 : (int64_t)std::fmax(-1e15, std::fmin(1e15, q));
    }
    if (op.code == OP_BUILTIN && op.k >= 0) op.bfn = hc_builtin_find(op.a0, op.k);
    grow(ops, *n, cap, HC_OPS_ROOM);
    if (op.code == OP_BLOCK) {
      grow(blocks, *nb, bcap, HC_BLOCKS_ROOM);
      (*blocks)[(*nb)++] = Block{op.a0, (uint64_t)*n, prog, 0};
    }
    (*ops)[(*n)++] = op;
    p = next;
  }

  if (prog > 0 && *nb == first_block) return refuse(prog, "the program defines no cells");

  Op* o = *ops;
  link_junctions(o, *n, *blocks, first_block, *nb);
  for (size_t i = first_op; i + 1 < *n; i++)
    if (o[i].code == OP_COMBINE && o[i + 1].code == OP_HOLD) o[i].fuse = 1;
  for (size_t i = first_op; i < *n; i++) {
    if (o[i].code != OP_SENSE && o[i].code != OP_HOLD) continue;
    int id = intern(o[i].a0);
    if (id < 0) return refuse(prog, "too many distinct variable names (4096)");
    o[i].sid = id;
  }

  // Slot indexes in first-bind order, per cell.
  static int16_t pos[HC_NAMES_MAX];
  static bool pos_ready = false;
  if (!pos_ready) { memset(pos, 0xFF, sizeof pos); pos_ready = true; }
  int32_t bound[HC_CELL_VARS];
  for (size_t b = first_block; b < *nb; b++) {
    size_t lo = (*blocks)[b].first + 1;
    size_t hi = b + 1 < *nb ? (*blocks)[b + 1].first : *n;
    int nbound = 0;
    int rc = 0;
    for (size_t i = lo; i < hi; i++) {
      if (o[i].code != OP_SENSE && o[i].code != OP_HOLD) continue;
      int id = o[i].sid;
      if (pos[id] >= 0) { o[i].sidx = pos[id]; continue; }
      if (o[i].code == OP_SENSE) continue;
      if (nbound == HC_CELL_VARS) { rc = 1; break; }
      pos[id] = (int16_t)nbound;
      bound[nbound] = id;
      o[i].sidx = nbound++;
    }
    for (int j = 0; j < nbound; j++) pos[bound[j]] = -1;
    if (rc) return refuse(prog, "a cell binds more than 256 variables");
  }
  fuse_runs(o, first_op, *n);
  return 0;
}

size_t resolve_junction(Op* ops, size_t n, size_t pc, double label) {
  Op& op = ops[pc];
  if (op.ji >= 0 && (size_t)op.ji < n && ops[op.ji].code == OP_JUNCTION && ops[op.ji].a1 == label)
    return (size_t)op.ji;
  if (label != label || (op.ji == HC_JI_NONE && label == op.a1)) return n;
  size_t lo = 0;
  for (size_t i = pc; i-- > 0;)
    if (ops[i].code == OP_BLOCK) { lo = i; break; }
  size_t hi = n;
  for (size_t i = pc + 1; i < n; i++)
    if (ops[i].code == OP_BLOCK) { hi = i; break; }
  hc_junction_looks += hi - lo;
  size_t found = n;
  for (size_t i = pc + 1; i < hi; i++)
    if (ops[i].code == OP_JUNCTION && ops[i].a1 == label) { found = i; break; }
  if (found == n)
    for (size_t i = pc; i-- > lo;)
      if (ops[i].code == OP_JUNCTION && ops[i].a1 == label) { found = i; break; }
  hc_junction_looks += found == n ? hi - lo : found > pc ? found - pc : hi - found;
  if (found < n) op.ji = (int32_t)found;
  return found;
}
