// The system picture (see hc_image.h). A restore reads the whole picture into temporaries and
// checks it before anything in the running system changes.
#include "hc_image.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hc_files.h"
#include "hc_task.h"
#include "hc_text.h"

namespace {

// Size of the program-start table. Operations of program numbers at or above it cannot be written
// into a picture.
constexpr int PROG_STARTS = 4100;
constexpr int64_t IMG_TASKS_MAX = 4000000;
constexpr int IMG_DEPTH_MAX = 200;     // nesting a read value may have
constexpr int IMG_WRITE_DEPTH = 1000;  // deeper values are cut (such a picture is refused anyway)
constexpr size_t TASK_DEPTH = HC_DEPTH_ROOM;

// Filled by prog_starts before each take and each restore; code positions in a picture are stored
// as a program number plus an offset from these starts.
int64_t g_pstart[PROG_STARTS];  // first operation of each program, -1 none

// Keeps, for each program, the index of the first op that begins one of its runs (the first op, or
// one whose predecessor belongs to another program). Only the earliest run counts: programs
// 0,0,1,1,0 give starts 0 and 2.
void prog_starts(const Vm* vm) {
  for (int64_t& s : g_pstart) s = -1;
  for (size_t i = 0; i < vm->nops; i++) {
    int p = vm->ops[i].prog;
    if (p >= 0 && p < PROG_STARTS && g_pstart[p] < 0 && (i == 0 || vm->ops[i - 1].prog != p))
      g_pstart[p] = (int64_t)i;
  }
}

// Writes a pc as its program and its offset, e.g. pc 3 in program 1 starting at 2 gives "1;1;".
// Fails for a pc past the code, a program with no start, or a pc before that start.
bool img_pc(Sb& sb, const Vm* vm, size_t pc) {
  if (pc >= vm->nops) return false;
  int p = vm->ops[pc].prog;
  if (p < 0 || p >= PROG_STARTS || g_pstart[p] < 0 || (int64_t)pc < g_pstart[p]) return false;
  sb.u((uint64_t)p, ';');
  sb.u(pc - (size_t)g_pstart[p], ';');
  return true;
}

// Reverses img_pc with checks. The program must have a start and, unless it is 0, be loaded and
// marked ok. The rebuilt pc must lie in the code and still belong to that program, so an offset
// reaching into the next program is refused. On failure it sets r.bad and gives 0.
size_t img_rd_pc(Rd& r, const Vm* vm) {
  int64_t p = r.num(), off = r.num();
  if (r.bad || p < 0 || p >= PROG_STARTS || off < 0 || g_pstart[p] < 0 ||
      (p > 0 && (p > g_prog_count || g_prog_ok[p] != 1))) {
    r.bad = 1;
    return 0;
  }
  uint64_t pc = (uint64_t)g_pstart[p] + (uint64_t)off;
  if (pc >= vm->nops || vm->ops[pc].prog != p) {
    r.bad = 1;
    return 0;
  }
  return (size_t)pc;
}

// A take goes ahead only when every other task is quiet: dead, asleep, waiting for a key, or
// waiting on a box that is gone, reused under a new generation, or empty. A box holding messages
// would let its waiter run.
bool quiet(const Task& t) {
  if (!t.live) return true;
  if (t.wait_kind == WAIT_SLEEP || t.wait_kind == WAIT_KEY) return true;
  if (t.wait_kind == WAIT_MBOX) {
    int s = (int)t.wait_arg;
    return s < 0 || s >= g_nmbox || !g_mbox[s].name || g_mbox[s].gen != t.wait_gen ||
           g_mbox[s].n == 0;
  }
  return false;
}

// The picture stores a mailbox wait by the box's name, which restore looks up again. Gives "" when
// the slot is out of range, unnamed or of another generation.
const char* waited_box(const Task& t) {
  int s = (int)t.wait_arg;
  if (s >= 0 && s < g_nmbox && g_mbox[s].name && g_mbox[s].gen == t.wait_gen) return g_mbox[s].name;
  return "";
}

// Makes a NUL-ended hc_alloc copy, used in img_rd_val to replace an organ's key.
char* text_copy(const std::string& s) {
  char* c = (char*)hc_alloc(s.size() + 1);
  memcpy(c, s.data(), s.size());
  c[s.size()] = 0;
  return c;
}

// One task read from the picture. wname holds the waited box's name until the commit looks it up,
// and dead marks a task that had already ended.
struct ImgTask {
  Task t{};
  std::string wname;
  int32_t dead = 0;
  uint64_t mlim = 0;
};
struct ImgBox {
  std::string name;
  std::vector<Val> v;
};
struct ImgFile {
  std::string path, bytes;
};

// Everything a restore has read and not yet committed; frees what it still holds.
struct ImgTemps {
  std::vector<ImgTask> tasks;
  std::vector<ImgBox> boxes;
  std::vector<ImgFile> files;
  ~ImgTemps() {
    // The commit leaves an empty Machine{} and empty Vals behind whatever it moves, so this frees
    // only what an early return left here.
    for (ImgTask& it : tasks) machine_free(it.t.m);
    for (ImgBox& b : boxes)
      for (Val& v : b.v) v_free(&v);
  }
};

// Sets the error text and gives false, so callers can write return fail(...).
bool fail(const char* msg) {
  prog_set_error(msg);
  return false;
}

}  // namespace

// FNV-1a over the first program's operations only: the loop stops at the first op whose prog
// differs from ops[0]. Each op feeds its tag, a '|', its a0 bytes and a1's eight bytes. Shifts put
// those bytes in a fixed low-to-high order whatever the host.
uint64_t img_fingerprint(const Op* ops, size_t n) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t len) {
    for (size_t i = 0; i < len; i++) h = (h ^ ((const uint8_t*)p)[i]) * 1099511628211ull;
  };
  for (size_t i = 0; i < n && ops[i].prog == ops[0].prog; i++) {
    mix(ops[i].tag, strlen(ops[i].tag));
    mix("|", 1);
    mix(ops[i].a0, ops[i].a0len);
    uint64_t bits;
    memcpy(&bits, &ops[i].a1, 8);
    uint8_t b[8];
    for (int j = 0; j < 8; j++) b[j] = (uint8_t)(bits >> (8 * j));
    mix(b, 8);
  }
  return h;
}

void img_num(Sb& sb, double v) {
  // Whole numbers of size below 1e15 are written in decimal ("i3;"). Everything else, including
  // 1e15, NaN, the infinities and -0 (whose sign the integer cast would lose), goes to the 18-byte
  // hex form.
  if (v == std::trunc(v) && v > -1e15 && v < 1e15 && !(v == 0 && std::signbit(v))) {
    sb.put("i", 1);
    sb.i((int64_t)v);
    return;
  }
  uint64_t bits;
  memcpy(&bits, &v, 8);
  char buf[20];
  snprintf(buf, sizeof buf, "x%016llx;", (unsigned long long)bits);
  sb.put(buf, 18);
}

double img_rd_num(Rd& r) {
  // The comma operator sets bad and returns 0 in one statement.
  if (r.bad || r.i >= r.n) return r.bad = 1, 0;
  char c = r.p[r.i++];
  if (c == 'i') return (double)r.num();
  // The hex form needs 16 digits with ';' at the 17th byte, checked before any digit is read. So
  // 15 digits, or a missing ';', is damage.
  if (c != 'x' || r.n - r.i < 17 || r.p[r.i + 16] != ';') return r.bad = 1, 0;
  uint64_t bits = 0;
  for (int j = 0; j < 16; j++) {
    int v = hct_hex_digit((uint8_t)r.p[r.i + (uint64_t)j]);
    if (v < 0) return r.bad = 1, 0;
    bits = bits << 4 | (uint64_t)v;
  }
  r.i += 17;
  double v;
  memcpy(&v, &bits, 8);
  return v;
}

// Writes one tagged field: F and a number, S via sb.str, L with a count and its items, or O with a
// name, a count and key/value pairs. Other tags become N and read back as nil, and so does any
// part deeper than IMG_WRITE_DEPTH.
void img_val(Sb& sb, const Val& v, int level) {
  if (level > IMG_WRITE_DEPTH) {
    sb.put("N", 1);
    return;
  }
  switch (v.tag) {
    case V_FLOAT: sb.put("F", 1); img_num(sb, v.f); break;
    case V_STR: sb.str(v.s, v.slen); break;
    case V_LIST:
      sb.put("L", 1);
      sb.u(v.list->n, ':');
      for (uint64_t i = 0; i < v.list->n; i++) img_val(sb, v.list->items[i], level + 1);
      break;
    case V_ORGAN:
      sb.put("O", 1);
      sb.str(v.organ->name, strlen(v.organ->name));
      sb.u(v.organ->n, ':');
      for (uint64_t i = 0; i < v.organ->n; i++) {
        sb.str(v.organ->keys[i], strlen(v.organ->keys[i]));
        img_val(sb, v.organ->vals[i], level + 1);
      }
      break;
    default: sb.put("N", 1); break;
  }
}

Val img_rd_val(Rd& r, int level) {
  if (r.bad || r.i >= r.n || level > IMG_DEPTH_MAX) return r.bad = 1, v_nil();
  char c = r.p[r.i];
  // The 'S' is not skipped here, because r.str reads the tag itself.
  if (c == 'S') {
    std::string s = r.str();
    return r.bad ? v_nil() : v_strn(s.data(), s.size());
  }
  r.i++;
  if (c == 'F') {
    double d = img_rd_num(r);
    return r.bad ? v_nil() : v_float(d);
  }
  if (c == 'N') return v_nil();
  if (c == 'L') {
    int64_t n = r.num();
    // Each item takes at least one byte, so a count above the bytes left is refused before hcl_new
    // allocates room for it.
    if (r.bad || n < 0 || (uint64_t)n > r.n - r.i) return r.bad = 1, v_nil();
    List* l = hcl_new((uint64_t)n);
    Val lv = v_list(l);
    for (int64_t i = 0; i < n && !r.bad; i++) hcl_push(l, img_rd_val(r, level + 1));
    // On damage the partly built list is freed and nil is given.
    if (r.bad) v_free(&lv);
    return r.bad ? v_nil() : lv;
  }
  if (c == 'O') {
    std::string name = r.str();
    int64_t n = r.num();
    if (r.bad || n < 0 || (uint64_t)n > r.n - r.i) return r.bad = 1, v_nil();
    Organ* o = organ_new(name.c_str(), (uint64_t)n);
    Val ov{};
    ov.tag = V_ORGAN;
    ov.owned = 1;
    ov.organ = o;
    for (int64_t i = 0; i < n && !r.bad; i++) {
      std::string key = r.str();
      // The key organ_new put at i is freed before the read key replaces it.
      free(o->keys[i]);
      o->keys[i] = text_copy(key);
      o->vals[i] = img_rd_val(r, level + 1);
    }
    if (r.bad) v_free(&ov);
    return r.bad ? v_nil() : ov;
  }
  return r.bad = 1, v_nil();
}

int img_take(Vm* vm, Sb& sb, int64_t k, const char* meta, size_t mlen) {
  uint64_t me = task_cur_no();
  // Tasks numbered k+1 onward are written. Requiring me <= k keeps the caller among the first k
  // tasks, so it is never written itself.
  if (me == 0 || k < 1 || (uint64_t)k > g_ntasks || (uint64_t)k < me) return 3;
  for (uint64_t i = 0; i < g_ntasks; i++)
    if (i + 1 != me && !quiet(g_tasks[i])) return 1;
  prog_starts(vm);
  // Header: "SIMG1;", the fingerprint as low then high 32 bits, the clock, k, the task count, the
  // meta text, then each ok program's number and hash halves, which restore demands back.
  uint64_t fp = img_fingerprint(vm->ops, vm->nops);
  sb.put("SIMG1;");
  sb.u(fp & 0xffffffffu, ';');
  sb.u(fp >> 32, ';');
  img_num(sb, g_clock);
  sb.u((uint64_t)k, ';');
  sb.u(g_ntasks, ';');
  sb.str(meta, mlen);
  int np = 0;
  for (int no = 1; no <= g_prog_count; no++) np += g_prog_ok[no] == 1;
  sb.u((uint64_t)np, ';');
  for (int no = 1; no <= g_prog_count; no++) {
    if (g_prog_ok[no] != 1) continue;
    sb.u((uint64_t)no, ';');
    sb.u(g_prog_hash[no] & 0xffffffffu, ';');
    sb.u(g_prog_hash[no] >> 32, ';');
  }
  for (uint64_t i = (uint64_t)k; i < g_ntasks; i++) {
    const Task& t = g_tasks[i];
    // An ended task keeps only why it ended and its used time.
    if (!t.live) {
      sb.put("D", 1);
      sb.u((uint64_t)t.end_why, ';');
      img_num(sb, t.used_total);
      continue;
    }
    int64_t cell = hc_cell_at(vm->blocks, vm->nb, t.name);
    if (cell < 0) return 2;
    const Machine& m = t.m;
    sb.put("T", 1);
    sb.u((uint64_t)vm->blocks[cell].prog, ';');
    sb.str(t.name, strlen(t.name));
    sb.u((uint64_t)t.skip_count, ';');
    sb.u((uint64_t)t.has_limit, ';');
    img_num(sb, t.limit_left);
    img_num(sb, t.used_total);
    sb.i(t.strikes);
    sb.i(t.max_strikes);
    // A zero stands in the place where read_task reads mlim.
    sb.u(0, ';');
    sb.u((uint64_t)t.wait_kind, ';');
    if (t.wait_kind == WAIT_SLEEP) img_num(sb, t.wait_arg);
    if (t.wait_kind == WAIT_MBOX) {
      const char* box = waited_box(t);
      sb.str(box, strlen(box));
      sb.u((uint64_t)t.has_deadline, ';');
      img_num(sb, t.wait_arg2);
    }
    if (!img_pc(sb, vm, m.from)) return 2;
    sb.u(m.depth, ';');
    // There are depth+1 frame bases but depth return addresses. A return address holds pc+1, so 0
    // cannot be written, and the op before it is stored instead.
    for (size_t d = 0; d <= m.depth; d++) sb.u(m.frame_lo[d], ';');
    for (size_t d = 0; d < m.depth; d++)
      if (m.ret_stack[d] == 0 || !img_pc(sb, vm, m.ret_stack[d] - 1)) return 2;
    sb.u(m.sp, ';');
    for (size_t s = 0; s < m.sp; s++) img_val(sb, m.stk[s]);
    sb.u(m.nslots, ';');
    for (size_t s = 0; s < m.nslots; s++) {
      sb.str(m.slots[s].k, strlen(m.slots[s].k));
      img_val(sb, m.slots[s].v);
    }
  }
  int nb = 0;
  for (int i = 0; i < g_nmbox; i++) nb += g_mbox[i].name && g_mbox[i].n > 0;
  sb.put("M", 1);
  sb.u((uint64_t)nb, ';');
  for (int i = 0; i < g_nmbox; i++) {
    const Mbox& b = g_mbox[i];
    if (!b.name || b.n == 0) continue;
    sb.str(b.name, strlen(b.name));
    sb.u(b.n, ';');
    // The queue is a ring: head+j modulo cap walks it from the oldest message.
    for (uint64_t j = 0; j < b.n; j++) img_val(sb, b.q[(b.head + j) % b.cap]);
  }
  int nf = 0;
  // Only files whose path begins "__" are written.
  for (int i = 0; i < g_vfs_hw; i++) nf += g_vfs[i].path && strncmp(g_vfs[i].path, "__", 2) == 0;
  sb.put("V", 1);
  sb.u((uint64_t)nf, ';');
  for (int i = 0; i < g_vfs_hw; i++) {
    const Vfs& f = g_vfs[i];
    if (!f.path || strncmp(f.path, "__", 2) != 0) continue;
    sb.str(f.path, strlen(f.path));
    sb.str(f.data ? f.data : "", f.n);
  }
  sb.put("END;");
  // A buffer that failed, e.g. for want of memory, turns a whole picture into answer 3.
  return sb.bad ? 3 : 0;
}

// Fills it from one D or T record without touching the running system. Damage gives false with the
// error set, and what was built is left to ImgTemps to free.
static bool read_task(Vm* vm, Rd& r, ImgTask& it) {
  Task& t = it.t;
  char c = r.i < r.n ? r.p[r.i++] : 0;
  if (c == 'D') {
    it.dead = 1;
    t.end_why = (int32_t)r.num();
    t.used_total = img_rd_num(r);
    return !r.bad || fail("the picture is damaged");
  }
  if (c != 'T') return fail("the picture is damaged");
  int64_t prog = r.num();
  std::string cell = r.str();
  if (r.bad) return fail("the picture is damaged");
  // A name with a NUL inside matches no cell's.
  int64_t bi = prog < INT32_MIN || prog > INT32_MAX || cell.find('\0') != std::string::npos
                   ? -1 : hc_cell_last(vm->blocks, vm->nb, (int32_t)prog, cell.c_str());
  if (bi < 0) return fail("a task's cell is not in the loaded programs");
  t.name = vm->blocks[bi].name;
  t.prog = (int32_t)prog;  // the program the task's cell belongs to
  t.user = prog != 0;
  t.skip_count = (int32_t)r.num();
  t.has_limit = (int32_t)r.num();
  t.limit_left = img_rd_num(r);
  t.used_total = img_rd_num(r);
  t.strikes = (int32_t)r.num();
  t.max_strikes = (int32_t)r.num();
  it.mlim = (uint64_t)r.num();
  int64_t wk = r.num();
  // Wait kinds above 3 are refused.
  if (r.bad || wk < 0 || wk > 3) return fail("the picture is damaged");
  t.wait_kind = (int32_t)wk;
  if (wk == WAIT_SLEEP) t.wait_arg = img_rd_num(r);
  if (wk == WAIT_MBOX) {
    it.wname = r.str();
    t.has_deadline = (int32_t)r.num();
    t.wait_arg2 = img_rd_num(r);
  }
  Machine& m = t.m;
  size_t from = img_rd_pc(r, vm);
  int64_t depth = r.num();
  // depth+1 below TASK_DEPTH leaves room for frame_lo[depth].
  if (r.bad || depth < 0 || depth + 1 >= (int64_t)TASK_DEPTH) return fail("the picture is damaged");
  if (!machine_init(m, HC_STACK_ROOM)) hc_out_of_memory();
  m.from = from;
  m.depth = (size_t)depth;
  m.dipped = true;  // the stack bases are not in the picture: returns scan the whole stack
  for (int64_t d = 0; d <= depth; d++) {
    int64_t lo = r.num();
    // A bad base only sets bad, and the check after the reads returns the error.
    if (lo < 0 || lo > (int64_t)HC_SLOTS_ROOM) r.bad = 1;
    m.frame_lo[d] = (size_t)lo;
  }
  for (int64_t d = 0; d < depth; d++) m.ret_stack[d] = img_rd_pc(r, vm) + 1;
  int64_t sp = r.num();
  // sp is capped by the bytes left, then the stack is reallocated with HC_STACK_ROOM spare above
  // the values.
  if (r.bad || sp < 0 || (uint64_t)sp > r.n - r.i) return fail("the picture is damaged");
  free(m.stk);
  m.scap = (size_t)sp + HC_STACK_ROOM;
  m.stk = (Val*)hc_alloc(m.scap * sizeof(Val));
  for (int64_t s = 0; s < sp && !r.bad; s++) {
    m.stk[s] = img_rd_val(r);
    // sp is raised after each value, so it always counts exactly the values stored.
    m.sp = (size_t)s + 1;
  }
  int64_t nv = r.num();
  if (r.bad || nv < 0 || nv > (int64_t)HC_SLOTS_ROOM) return fail("the picture is damaged");
  for (int64_t s = 0; s < nv && !r.bad; s++) {
    std::string name = r.str();
    // Each variable name must already be interned; an unknown name makes the picture damaged.
    int sid = r.bad ? -1 : hc_name_id(name.c_str());
    if (sid < 0) {
      r.bad = 1;
      break;
    }
    Val v = img_rd_val(r);
    m.slots[s] = Slot{interned_names[sid], sid, 0, v};
    m.nslots = (size_t)s + 1;
  }
  if (r.bad) return fail("the picture is damaged");
  // Each frame begins where the one below it ends or later: a drop would otherwise bring back
  // slots the frame above had released.
  for (int64_t d = 0; d <= depth; d++)
    if (m.frame_lo[d] > (size_t)nv || (d > 0 && m.frame_lo[d] < m.frame_lo[d - 1]))
      return fail("a task's frames do not fit its variables");
  machine_index(m);
  t.live = 1;
  return true;
}

bool img_restore(Vm* vm, const char* text, size_t n, int64_t k, std::string& meta) {
  std::string raw;
  // Every check below runs before the commit, so any failure leaves the system as it was.
  if (!img_unescape(text, n, raw)) return fail("the picture is damaged");
  if (raw.compare(0, 6, "SIMG1;") != 0) return fail("the picture is not one");
  Rd r(raw.data() + 6, raw.size() - 6);
  uint64_t lo = (uint64_t)r.num(), hi = (uint64_t)r.num();
  double clock = img_rd_num(r);
  int64_t pk = r.num(), count = r.num();
  if (r.bad) return fail("the picture is damaged");
  prog_starts(vm);
  if ((hi << 32) + lo != img_fingerprint(vm->ops, vm->nops))
    return fail("the picture was made by a different kernel");
  // k must equal both the picture's boot count and today's task count: restore only adds tasks
  // after the boot tasks.
  if (pk != k || (uint64_t)pk != g_ntasks)
    return fail("the tasks started at boot are not the ones the picture was made with");
  // count may not be below pk or above IMG_TASKS_MAX.
  if (count < pk || count > IMG_TASKS_MAX) return fail("the picture is damaged");
  std::string m = r.str();
  int64_t np = r.num();
  if (r.bad || np < 0 || np > PROG_MAX) return fail("the picture is damaged");
  for (int64_t i = 0; i < np; i++) {
    int64_t no = r.num();
    uint64_t plo = (uint64_t)r.num(), phi = (uint64_t)r.num();
    if (r.bad) return fail("the picture is damaged");
    // Each program the picture names must be loaded, marked ok, and carry the same hash.
    if (no < 1 || no > g_prog_count || g_prog_ok[no] != 1 || g_prog_hash[no] != (phi << 32) + plo)
      return fail("a program the picture needs is not loaded");
  }
  ImgTemps tmp;
  for (int64_t i = pk; i < count; i++) {
    // Each remaining task takes at least one byte, so too large a count is damage found before
    // anything is allocated.
    if ((uint64_t)(count - i) > r.n - r.i) return fail("the picture is damaged");
    tmp.tasks.emplace_back();
    if (!read_task(vm, r, tmp.tasks.back())) return false;
  }
  if (!r.lit("M")) return fail("the picture is damaged");
  int64_t nb = r.num();
  if (r.bad || nb < 0 || nb > MBOX_MAX) return fail("the picture is damaged");
  for (int64_t i = 0; i < nb && !r.bad; i++) {
    tmp.boxes.emplace_back();
    ImgBox& b = tmp.boxes.back();
    b.name = r.str();
    int64_t nm = r.num();
    if (r.bad || nm < 0 || nm > (int64_t)MBOX_CAP) return fail("the picture is damaged");
    for (int64_t j = 0; j < nm && !r.bad; j++) b.v.push_back(img_rd_val(r));
  }
  if (!r.lit("V")) return fail("the picture is damaged");
  int64_t nf = r.num();
  if (r.bad || nf < 0 || nf > VFS_MAX) return fail("the picture is damaged");
  for (int64_t i = 0; i < nf && !r.bad; i++) {
    std::string path = r.str(), bytes = r.str();
    tmp.files.push_back({path, bytes});
  }
  if (r.bad || !r.lit("END;")) return fail("the picture is damaged");

  // Commit: nothing below fails.
  for (ImgTask& it : tmp.tasks) {
    Task& t = task_new(vm);
    t = it.t;
    // Emptying the temporary's machine keeps ImgTemps from freeing what the new task now holds.
    it.t.m = Machine{};
    if (t.live && t.wait_kind == WAIT_MBOX) {
      // The wait is bound again by name to the box's current slot and generation.
      int s = mbox_find(it.wname.c_str());
      t.wait_arg = s;
      t.wait_gen = s >= 0 ? g_mbox[s].gen : 0;
    }
    g_ntasks++;
  }
  for (ImgBox& ib : tmp.boxes) {
    // The picture's messages come first, then the box's own messages up to MBOX_CAP; any beyond
    // the cap are freed.
    int s = mbox_find(ib.name.c_str());
    if (s < 0) continue;  // the table is full: the messages go (the temporaries release them)
    Mbox& b = g_mbox[s];
    Val* q = (Val*)hc_alloc(MBOX_CAP * sizeof(Val));
    // Senders are not in the picture, so the from table starts zeroed.
    uint64_t* from = (uint64_t*)hc_zalloc(MBOX_CAP * sizeof(uint64_t));
    uint64_t n = 0;
    for (Val& v : ib.v) {
      q[n++] = v;
      v = Val{};
    }
    for (uint64_t j = 0; j < b.n; j++) {
      Val& v = b.q[(b.head + j) % b.cap];
      if (n < MBOX_CAP) q[n++] = v;
      else v_free(&v);
    }
    free(b.q);
    free(b.from);
    b.q = q;
    b.from = from;
    b.cap = MBOX_CAP;
    b.head = 0;
    b.n = n;
  }
  for (ImgFile& f : tmp.files) vfs_set(f.path.c_str(), f.bytes.data(), f.bytes.size());
  // The clock never moves backward.
  if (clock > g_clock) g_clock = clock;
  meta = m;
  return true;
}
