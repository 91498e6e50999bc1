// Mailboxes: one process-wide table of named queues that outlive the tasks that named them.
// Sending never blocks; receiving always gives up the turn and gets the oldest message when the
// scheduler next picks the task. A message is a deep copy stamped with its sender's number.
//
// Programs (user tasks) may send only where they were let, and may own, claim and free only
// mailboxes that are theirs: a refused call leaves no mailbox behind it.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "hc_builtin.h"
#include "hc_names.h"
#include "hc_out.h"
#include "hc_task.h"

Mbox g_mbox[MBOX_MAX];
int g_nmbox = 0;
// The live mailboxes by name, and the free slots below g_nmbox as bits, with a word whose bit w
// says that word w has one: a new mailbox takes the lowest free slot in two steps, else the next.
static NameSlots g_mbox_names;
static uint64_t g_mbox_free[MBOX_MAX / 64], g_mbox_free_words;
static_assert(MBOX_MAX / 64 <= 64, "one word of words");

static void free_bit(int i, bool on) {
  uint64_t& w = g_mbox_free[i / 64];
  if (on) w |= 1ull << (i % 64);
  else w &= ~(1ull << (i % 64));
  if (w) g_mbox_free_words |= 1ull << (i / 64);
  else g_mbox_free_words &= ~(1ull << (i / 64));
}

uint64_t mbox_slot_looks;

static int lowest_free() {
  mbox_slot_looks++;
  if (!g_mbox_free_words) return g_nmbox;
  int w = __builtin_ctzll(g_mbox_free_words);
  return w * 64 + __builtin_ctzll(g_mbox_free[w]);
}

// The mailboxes whose names are private to a task ("g.N." names) and those a task owns, as lists
// through the slots by task number, so a task's end finds its own without walking the table.
namespace {
struct BoxList {
  std::unordered_map<uint64_t, int32_t> head;  // task number -> first slot
  int32_t prev[MBOX_MAX], next[MBOX_MAX];
  uint64_t of[MBOX_MAX];                       // the task a slot is in the list of, 0 none

  void add(int32_t i, uint64_t task) {
    of[i] = task;
    if (!task) return;
    auto [it, fresh] = head.try_emplace(task, i);
    prev[i] = -1;
    next[i] = fresh ? -1 : it->second;
    if (!fresh) {
      prev[it->second] = i;
      it->second = i;
    }
  }
  void remove(int32_t i) {
    uint64_t task = of[i];
    if (!task) return;
    of[i] = 0;
    if (next[i] >= 0) prev[next[i]] = prev[i];
    if (prev[i] >= 0) {
      next[prev[i]] = next[i];
    } else if (next[i] >= 0) {
      head[task] = next[i];
    } else {
      head.erase(task);
    }
  }
  int32_t first(uint64_t task) const {
    auto it = head.find(task);
    return it == head.end() ? -1 : it->second;
  }
  void clear() {
    head.clear();
    memset(of, 0, sizeof of);
  }
};
BoxList g_private, g_owned;
}  // namespace

struct DefBox {
  char* name;
  int32_t mode;  // 2: text only
};
static DefBox g_defbox[DEFBOX_MAX];
static int g_ndefbox = 0;

static bool is_text(const Val* v) { return v->tag == V_STR; }

// The task number N of a name "g.N." (one to nine digits), -1 for any other name.
static int64_t box_private_to(const char* name) {
  if (strncmp(name, "g.", 2) != 0) return -1;
  const char* p = name + 2;
  int64_t n = 0;
  int d = 0;
  for (; *p >= '0' && *p <= '9'; p++, d++)
    if (d < 9) n = n * 10 + (*p - '0');
  return d >= 1 && d <= 9 && *p == '.' ? n : -1;
}

int mbox_lookup(const char* name) {
  if (!name || (unsigned char)name[0] == 1) return -1;
  return g_mbox_names.find(name);
}

int mbox_find(const char* name, bool* made) {
  if (made) *made = false;
  if (!name || (unsigned char)name[0] == 1) return -1;
  int i = mbox_lookup(name);
  if (i >= 0) return i;
  i = lowest_free();
  if (i == MBOX_MAX) return -1;
  Mbox& b = g_mbox[i];
  b.name = strdup(name);
  b.q = (Val*)malloc(MBOX_MIN * sizeof(Val));
  b.from = (uint64_t*)malloc(MBOX_MIN * sizeof(uint64_t));
  if (!b.name || !b.q || !b.from) {
    free(b.name); free(b.q); free(b.from);
    b.name = nullptr; b.q = nullptr; b.from = nullptr;
    return -1;
  }
  b.cap = MBOX_MIN;
  b.head = b.n = b.owner = b.prog = 0;
  b.fresh = 1;
  int64_t priv = box_private_to(b.name);
  g_private.add(i, priv > 0 ? (uint64_t)priv : 0);  // (no task is numbered 0)
  g_owned.of[i] = 0;
  if (i == g_nmbox) g_nmbox++;
  else free_bit(i, false);
  g_mbox_names.put(b.name, i);
  if (made) *made = true;
  return i;
}

static bool mbox_grow(Mbox& b) {
  if (b.cap >= MBOX_CAP) return false;
  uint64_t cap = b.cap * 2 > MBOX_CAP ? MBOX_CAP : b.cap * 2;
  Val* q = (Val*)malloc(cap * sizeof(Val));
  uint64_t* from = (uint64_t*)malloc(cap * sizeof(uint64_t));
  if (!q || !from) { free(q); free(from); return false; }
  for (uint64_t i = 0; i < b.n; i++) {
    q[i] = b.q[(b.head + i) % b.cap];
    from[i] = b.from[(b.head + i) % b.cap];
  }
  free(b.q); free(b.from);
  b.q = q; b.from = from;
  b.head = 0;
  b.cap = cap;
  return true;
}

static void mbox_drop(int slot) {
  Mbox& b = g_mbox[slot];
  for (uint64_t i = 0; i < b.n; i++) v_free(&b.q[(b.head + i) % b.cap]);
  b.head = b.n = b.owner = b.prog = 0;
  b.fresh = 1;
  g_owned.remove(slot);
}

bool defbox_has(const char* name) {
  if (!name) return false;
  for (int i = 0; i < g_ndefbox; i++)
    if (strcmp(g_defbox[i].name, name) == 0) return true;
  return false;
}

// Frees the slot of an emptied mailbox.
static void mbox_forget(int i) {
  Mbox& b = g_mbox[i];
  g_mbox_names.drop(b.name);
  g_private.remove(i);
  free_bit(i, true);
  free(b.name); free(b.q); free(b.from);
  b.name = nullptr; b.q = nullptr; b.from = nullptr;
  b.cap = 0;
  b.gen++;  // a task still waiting on the slot waits on the old mailbox, not on the next name
}

void mbox_release(int i) {
  Mbox& b = g_mbox[i];
  if (!b.name) return;
  mbox_drop(i);
  if (defbox_has(b.name)) return;
  mbox_forget(i);
}

bool box_private_ok(const char* name, uint64_t task) {
  int64_t to = box_private_to(name);
  return strncmp(name, "g.", 2) != 0 || (to >= 0 && (uint64_t)to == task);
}

void mbox_claim(int i, uint64_t task) {
  g_owned.remove(i);
  g_mbox[i].owner = task;
  g_owned.add(i, task);
}

// A slot is released at most once: releasing it takes it out of both lists, or leaves it
// emptied and unowned when its name was opened to programs.
void mbox_release_for(uint64_t task, bool user) {
  mbox_slot_looks++;
  for (int32_t i = g_private.first(task), next; i >= 0; i = next) {
    next = g_private.next[i];
    mbox_release(i);
    mbox_slot_looks++;
  }
  if (!user) return;
  for (int32_t i = g_owned.first(task), next; i >= 0; i = next) {
    next = g_owned.next[i];
    mbox_release(i);
    mbox_slot_looks++;
  }
}

Val mbox_take(int i, Task* t) {
  Mbox& b = g_mbox[i];
  Val v = b.q[b.head];  // already a deep copy that only the system held
  t->last_from = b.from[b.head];
  t->last_box = i + 1;
  b.head = (b.head + 1) % b.cap;
  b.n--;
  return v;
}

static void mbox_touch(int i) {
  Mbox& b = g_mbox[i];
  if (!b.fresh) return;
  b.fresh = 0;
  Task* t = task_cur();
  b.prog = t && t->user ? (uint64_t)t->prog : 0;
  // A plug's mailbox belongs to its provider: a program that uses someone else's fresh plug first
  // does not make it its program's (that would let it send without being plugged in). A
  // program's own plugs lie in its task's private names.
  bool own = strncmp(b.name, "g.", 2) == 0 && box_private_ok(b.name, task_cur_no());
  if (b.prog && !own && plug_find(b.name)) b.prog = 0;
}

// Leaves no trace of a mailbox that a refused call of a program made (one opened to programs
// too: it goes as if it had never been made, its slot free again).
static void unmake(int i, bool made) {
  if (!made || i < 0) return;
  mbox_drop(i);
  mbox_forget(i);
  if (i == g_nmbox - 1) {  // a slot never used before is not counted as released
    g_nmbox--;
    free_bit(i, false);
  }
}

// ---- sending ----

static int send(Vm* vm, int k, bool reply) {
  const Val* box = hc_arg(vm, k, 0);
  const Val* v = hc_arg(vm, k, 1);
  bool made = false;
  int i = is_text(box) ? mbox_find(box->s, &made) : -1;
  if (i >= 0) mbox_touch(i);
  const char* name = is_text(box) ? box->s : "?";
  Task* me = task_cur();
  uint64_t my_no = task_cur_no();
  if (me && me->user) {
    int mode = -1;
    for (int d = 0; d < g_ndefbox; d++)
      if (is_text(box) && strcmp(g_defbox[d].name, box->s) == 0) mode = g_defbox[d].mode;
    bool ok = mode >= 0;
    if (!ok && i >= 0) {
      Mbox& b = g_mbox[i];
      ok = b.owner == my_no || (b.prog != 0 && b.prog == (uint64_t)me->prog) ||
           plug_allowed(name, me->mod);
    }
    if (!ok && i >= 0 && reply) {
      uint64_t req = (uint64_t)hc_num_i(as_num(hc_arg(vm, k, 2)), 0, INT64_MAX);
      Plug* last = me->last_box > 0 && g_mbox[me->last_box - 1].name
                       ? plug_find(g_mbox[me->last_box - 1].name) : nullptr;
      ok = req == me->last_from && last && last->provider == me->mod &&
           (g_mbox[i].owner == req || (strncmp(name, "g.", 2) == 0 && box_private_ok(name, req)));
    }
    if (!ok) {
      int r = hc_fault(vm, 2, "hc_exec: msg_send: a program may not send to mailbox '%s'", name);
      unmake(i, made);  // after the message, which may name it
      return r;
    }
    if (mode == 2 && !is_text(v)) {
      int r = hc_fault(vm, 2, "hc_exec: msg_send: mailbox '%s' takes text only from programs", name);
      unmake(i, made);  // after the message, which may name it
      return r;
    }
  }
  if (i >= 0) {
    if (Plug* p = plug_find(name); p && !shape_ok(kind_shape(p->kind), v)) {
      eout("hc_exec: msg_send: plug '%s' takes messages of kind '%s' and this is not one\n", name,
           p->kind);
      if (me && me->user) return hc_stop(vm, 2);
      return hc_bi_return(vm, k, v_float(0));
    }
  }
  if (i >= 0 && reply) {
    uint64_t req = (uint64_t)hc_num_i(as_num(hc_arg(vm, k, 2)), 0, INT64_MAX);
    Mbox& b = g_mbox[i];
    Task* owner = b.owner ? task_by_no((double)b.owner) : nullptr;
    if (owner && owner->live && b.owner != req) {
      eout("hc_exec: msg_reply: mailbox '%s' is not the requester's: dropped\n", name);
      return hc_bi_return(vm, k, v_float(0));
    }
  }
  if (i < 0) return hc_bi_return(vm, k, v_float(0));
  Mbox& b = g_mbox[i];
  if (b.n == b.cap && !mbox_grow(b)) return hc_bi_return(vm, k, v_float(0));
  uint64_t at = (b.head + b.n) % b.cap;
  b.q[at] = v_copy(v);
  b.from[at] = my_no;
  b.n++;
  return hc_bi_return(vm, k, v_float(1));
}

static int bi_msg_send(Vm* vm, int k) { return send(vm, k, false); }
static int bi_msg_reply(Vm* vm, int k) { return send(vm, k, true); }

// ---- receiving ----

static int recv(Vm* vm, int k, const char* bname, bool deadline) {
  const Val* box = hc_arg(vm, k, 0);
  bool made = false;
  int i = is_text(box) ? mbox_find(box->s, &made) : -1;
  if (i >= 0) mbox_touch(i);
  double ticks = deadline ? as_num(hc_arg(vm, k, 1)) : 0;
  if (vm->cur < 0) return hc_fault(vm, 1, "%s only works inside a task", bname);
  if (i < 0) return hc_fault(vm, 2, "%s: no such mailbox (at most %d)", bname, MBOX_MAX);
  Task& me = g_tasks[vm->cur];
  uint64_t my_no = task_cur_no();
  Mbox& b = g_mbox[i];
  Task* owner = b.owner ? task_by_no((double)b.owner) : nullptr;
  bool owned_live = owner && owner->live;
  if (me.user && owned_live && b.owner != my_no) {
    int r = hc_fault(vm, 2, "hc_exec: %s: a program may not read a mailbox that belongs to another task",
                    bname);
    unmake(i, made);  // after the message, which may name it
    return r;
  }
  if (!owned_live) {
    if (me.user) {
      int mine = 0;
      for (int32_t j = g_owned.first(my_no); j >= 0; j = g_owned.next[j]) mine++;
      if (mine >= USER_BOX_MAX) {
        int r = hc_fault(vm, 2, "hc_exec: %s: a program may own at most %d mailboxes", bname,
                        USER_BOX_MAX);
        unmake(i, made);  // after the message, which may name it
        return r;
      }
      if (strncmp(b.name, "g.", 2) == 0 && !box_private_ok(b.name, my_no)) {
        int r = hc_fault(vm, 2, "hc_exec: %s: mailbox '%s' is private to another task", bname, b.name);
        unmake(i, made);  // after the message, which may name it
        return r;
      }
      // A program may not squat on the system's mailboxes: one opened to programs, one left by an
      // ended system task (its service takes it over again), or one another program uses.
      bool system_box = defbox_has(b.name) || (owner && !owner->user) ||
                        (b.prog != 0 && b.prog != (uint64_t)me.prog);
      if (system_box) {
        int r = hc_fault(vm, 2,
                        "hc_exec: %s: a program may not read a mailbox that belongs to another task",
                        bname);
        unmake(i, made);  // after the message, which may name it
        return r;
      }
    }
    mbox_claim(i, my_no);
  }
  me.wait_kind = WAIT_MBOX;
  me.wait_arg = i;
  me.wait_gen = b.gen;
  me.has_deadline = deadline;
  me.wait_arg2 = g_clock + (ticks > 0 ? ticks : 0);
  for (int a = 0; a < k; a++) v_free(&vm->m.stk[--vm->m.sp]);
  return task_block();  // the message is pushed when the scheduler picks the task again
}

static int bi_msg_recv(Vm* vm, int k) { return recv(vm, k, "msg_recv", false); }
static int bi_msg_wait(Vm* vm, int k) { return recv(vm, k, "msg_wait", true); }

static int bi_msg_from(Vm* vm, int k) {
  Task* t = task_cur();
  return hc_bi_return(vm, k, v_float(t ? (double)t->last_from : 0));
}

static int bi_box_grant(Vm* vm, int k) {
  Task* me = task_cur();
  if (me && !me->trusted) return hc_fault(vm, 2, "hc_exec: box_grant: only init may do that");
  const Val* nm = hc_arg(vm, k, 0);
  if (is_text(nm) && g_ndefbox < DEFBOX_MAX) {
    g_defbox[g_ndefbox].name = (char*)hc_alloc(nm->slen + 1);
    memcpy(g_defbox[g_ndefbox].name, nm->s, nm->slen + 1);
    g_defbox[g_ndefbox].mode = (int32_t)hc_num_i(as_num(hc_arg(vm, k, 1)), INT32_MIN, INT32_MAX);
    g_ndefbox++;
  }
  return hc_bi_return(vm, k, v_nil());
}

// ---- administration ----

static int bi_box_count(Vm* vm, int k) {
  int used = 0, freed = 0;
  for (int i = 0; i < g_nmbox; i++) (g_mbox[i].name ? used : freed)++;
  List* l = hcl_new(3);
  hcl_push(l, v_float(used));
  hcl_push(l, v_float(freed));
  hcl_push(l, v_float(MBOX_MAX));
  return hc_bi_return(vm, k, v_list(l));
}

static int bi_box_free(Vm* vm, int k) {
  const Val* nm = hc_arg(vm, k, 0);
  int i = is_text(nm) ? mbox_lookup(nm->s) : -1;
  int ok = 0;
  if (i >= 0 && !defbox_has(nm->s)) {
    Mbox& b = g_mbox[i];
    Task* me = task_cur();
    Task* owner = b.owner ? task_by_no((double)b.owner) : nullptr;
    // A program frees only its own mailboxes; the system also frees those nobody live owns.
    if (b.owner == task_cur_no() || (!(me && me->user) && !(owner && owner->live))) {
      mbox_release(i);
      ok = 1;
    }
  }
  return hc_bi_return(vm, k, v_float(ok));
}

void msg_tables_reset() {
  // Every slot, also those past the count that a refused call gave back (their generation went
  // up), opened mailboxes too: the next run starts from the same table whatever ran before.
  for (int i = 0; i < MBOX_MAX; i++) {
    Mbox& b = g_mbox[i];
    if (b.name) mbox_drop(i);
    free(b.name); free(b.q); free(b.from);
    b = Mbox{};
  }
  g_nmbox = 0;
  for (int i = 0; i < g_ndefbox; i++) free(g_defbox[i].name);
  g_ndefbox = 0;
  g_mbox_names.clear();
  memset(g_mbox_free, 0, sizeof g_mbox_free);
  g_mbox_free_words = 0;
  g_private.clear();
  g_owned.clear();
}

static const BiEntry MSG[] = {
    {"msg_send", 2, 2, bi_msg_send},
    {"msg_reply", 3, 3, bi_msg_reply},
    {"msg_recv", 1, 1, bi_msg_recv},
    {"msg_wait", 2, 2, bi_msg_wait},
    {"msg_from", 0, 0, bi_msg_from},
    {"box_grant", 2, 2, bi_box_grant},
    {"box_count", 0, 0, bi_box_count},
    {"box_free", 1, 1, bi_box_free},
};
extern const BiFamily bi_msg_family = bi_family("msg", MSG);
