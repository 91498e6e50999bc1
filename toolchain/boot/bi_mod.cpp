// Modules, plugs and limits: named groups of tasks that are started, watched, limited and stopped
// as one thing, and typed sockets (a mailbox with a kind) that modules offer and connect to.
// The memory builtins keep no books on this floor and answer 0.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "hc_builtin.h"
#include "hc_names.h"
#include "hc_out.h"
#include "hc_task.h"

Mod g_mods[MOD_MAX];
Plug g_plugs[PLUG_MAX];
static int32_t g_mod_seq = 0;
static int g_mod_limited = 0;
static NameSlots g_plug_names;  // the plugs by name: every send asks plug_find
constexpr int MOD_WALK_MAX = 1026;

// The modules' numbers in the order they were made, so ascending, beside their slots: finding a
// module is a binary search, not a walk over the table (walks up the parents do many).
static int32_t g_by_id[MOD_MAX];
static int16_t g_by_id_slot[MOD_MAX];
static int g_nmods = 0;
// Mod::steps is a sum of whole numbers, the same in any order, unless a task restored from a
// picture brings a step count that is not one into a module: from then on a limit check sums
// the task table in its order, as the totals would otherwise round differently.
static bool g_steps_whole = true;

static int mod_slot(int64_t id) {
  if (id <= 0) return -1;
  int lo = 0, hi = g_nmods;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (g_by_id[mid] < id) lo = mid + 1;
    else hi = mid;
  }
  return lo < g_nmods && g_by_id[lo] == id ? g_by_id_slot[lo] : -1;
}

static Mod* mod_find(int64_t id) {
  int s = mod_slot(id);
  return s < 0 ? nullptr : &g_mods[s];
}

// The new module's number, or 0 when the table is full or memory runs out.
int32_t mod_make(const char* name, int32_t parent) {
  for (Mod& m : g_mods) {
    if (m.name) continue;
    m.name = strdup(name && *name ? name : "module");
    if (!m.name) return 0;
    m.id = ++g_mod_seq;
    m.parent = parent;
    m.mem_limit = m.step_limit = m.steps = 0;
    g_by_id[g_nmods] = m.id;
    g_by_id_slot[g_nmods++] = (int16_t)(&m - g_mods);
    return m.id;
  }
  return 0;
}

// The slot of the module that module slot s was made inside, -1 for the boot system or a
// number that names no module.
static int up(int s) { return mod_slot(g_mods[s].parent); }

// The walks up from module m stop at a number that names no module and give up after
// MOD_WALK_MAX steps (a chain is never that long: a parent is older than its child).
static bool mod_within(int32_t m, int32_t root) {
  int s = mod_slot(m);
  for (int step = 0; s >= 0 && step < MOD_WALK_MAX; step++, s = up(s))
    if (g_mods[s].id == root) return true;
  return false;
}

void mod_charge(int32_t mod, double used) {
  int s = mod_slot(mod);
  for (int step = 0; s >= 0 && step < MOD_WALK_MAX; step++, s = up(s)) g_mods[s].steps += used;
}

// Marks in inside[] every module slot that is root or nested in it, each chain walked once.
static void mod_mark_inside(int32_t root, bool* inside) {
  int8_t known[MOD_MAX] = {};  // 1 inside, 2 not
  int path[MOD_MAX];
  for (int s0 = 0; s0 < MOD_MAX; s0++) {
    if (!g_mods[s0].name || known[s0]) continue;
    int n = 0, s = s0;
    int8_t verdict = 2;
    while (s >= 0 && n < MOD_MAX) {
      if (known[s]) { verdict = known[s]; break; }
      path[n++] = s;
      if (g_mods[s].id == root) { verdict = 1; break; }
      s = up(s);
    }
    for (int i = 0; i < n; i++) known[path[i]] = verdict;
  }
  for (int s = 0; s < MOD_MAX; s++) inside[s] = known[s] == 1;
}

static bool in_marked(const bool* inside, int32_t id) {
  int s = mod_slot(id);
  return s >= 0 && inside[s];
}

static void mod_recount() {
  g_mod_limited = 0;
  for (Mod& m : g_mods) g_mod_limited += m.name && (m.mem_limit > 0 || m.step_limit > 0);
}

void plug_name(Plug& p, char* name) {
  p.name = name;
  g_plug_names.put(name, (int)(&p - g_plugs));
}

void plug_clear(Plug& p) {
  if (p.name) g_plug_names.drop(p.name);
  free(p.name); free(p.kind);
  p = Plug{};
}

// Takes out the marked modules: whole subtrees, each taken out with everything inside it, in
// one pass for all of them (what goes does not depend on the order).
static void mod_remove_marked(const bool* inside) {
  for (int i = 0; i < g_nmbox; i++) {
    Mbox& b = g_mbox[i];
    if (!b.name || !b.owner) continue;
    Task* t = task_by_no((double)b.owner);
    if (t && !t->live && in_marked(inside, t->mod)) mbox_release(i);
  }
  for (Plug& p : g_plugs) {
    if (!p.name) continue;
    if (in_marked(inside, p.provider)) {
      int i = mbox_lookup(p.name);
      if (i >= 0) mbox_release(i);
      plug_clear(p);
      continue;
    }
    int n = 0;
    for (int j = 0; j < p.nplugged; j++)
      if (!in_marked(inside, p.plugged[j])) p.plugged[n++] = p.plugged[j];
    p.nplugged = n;
  }
  // The tasks of a module that goes no longer count for the modules it was inside.
  for (int s = 0; s < MOD_MAX; s++) {
    if (!inside[s]) continue;
    int p = up(s);
    if (p >= 0 && !inside[p]) mod_charge(g_mods[p].id, -g_mods[s].steps);
  }
  for (int i = 0; i < MOD_MAX; i++)
    if (inside[i]) { free(g_mods[i].name); g_mods[i] = Mod{}; }
  int n = 0;
  for (int i = 0; i < g_nmods; i++)
    if (!inside[g_by_id_slot[i]]) { g_by_id[n] = g_by_id[i]; g_by_id_slot[n++] = g_by_id_slot[i]; }
  g_nmods = n;
  mod_recount();
}

// One pass marks the modules that a live task is inside; every other module goes. (Removing
// them in slot order, each with what is inside it, takes out exactly these.)
void mod_prune() {
  if (!g_nmods) return;
  bool keep[MOD_MAX] = {};
  for (uint64_t i = 0; i < g_ntasks; i++) {
    if (!g_tasks[i].live) continue;
    int s = mod_slot(g_tasks[i].mod);
    for (int step = 0; s >= 0 && !keep[s] && step < MOD_WALK_MAX; step++, s = up(s)) keep[s] = true;
  }
  bool gone[MOD_MAX];
  bool any = false;
  for (int s = 0; s < MOD_MAX; s++) any |= gone[s] = g_mods[s].name && !keep[s];
  if (any) mod_remove_marked(gone);
}

// A module's steps as the task table gives them, summed in its order.
static double mod_steps_in_order(int32_t id) {
  double steps = 0;
  for (uint64_t i = 0; i < g_ntasks; i++)
    if (mod_within(g_tasks[i].mod, id)) steps += g_tasks[i].used_total;
  return steps;
}

// Walks up from the task's module only: each module keeps its steps (mod_charge).
void mod_enforce(Task* t) {
  if (!g_mod_limited) return;
  int s = mod_slot(t->mod);
  for (int step = 0; s >= 0 && step < MOD_WALK_MAX; step++, s = up(s)) {
    Mod* m = &g_mods[s];
    if (m->step_limit <= 0) continue;
    double steps = g_steps_whole ? m->steps : mod_steps_in_order(m->id);
    if (steps <= m->step_limit) continue;
    eout("module '%s' stopped: it used %lu steps, over its limit of %lu\n", m->name,
         (unsigned long)steps, (unsigned long)m->step_limit);
    bool inside[MOD_MAX];
    mod_mark_inside(m->id, inside);
    for (uint64_t i = 0; i < g_ntasks; i++) {
      Task& u = g_tasks[i];
      if (!u.live || !in_marked(inside, u.mod)) continue;
      u.live = 0;
      u.end_why = END_LIMIT;
      if (&u != t) task_free(&u);
    }
    mod_remove_marked(inside);
    return;
  }
}

void mod_tables_reset() {
  for (Mod& m : g_mods) { free(m.name); m = Mod{}; }
  for (Plug& p : g_plugs) plug_clear(p);
  g_mod_seq = 0;
  g_mod_limited = 0;
  g_nmods = 0;
  g_steps_whole = true;
}

// ---- plugs ----

Plug* plug_find(const char* name) {
  int i = g_plug_names.find(name);
  return i < 0 ? nullptr : &g_plugs[i];
}

static bool kind_word(const char* kind, const char* word) {
  size_t n = strlen(word);
  return strncmp(kind, word, n) == 0 && (kind[n] == '.' || kind[n] == 0);
}

int kind_shape(const char* kind) {
  static const char* const words[] = {"text", "num", "list", "tag", "any"};
  for (int i = 0; i < 5; i++)
    if (kind_word(kind, words[i])) return i + 1;
  return 0;
}

bool shape_ok(int shape, const Val* v) {
  switch (shape) {
    case 1: return v->tag == V_STR;
    case 2: return v->tag == V_FLOAT;
    case 3: return v->tag == V_LIST;
    case 4: return v->tag == V_LIST && v->list->n > 0 && v->list->items[0].tag == V_STR;
    case 5: return true;
    default: return false;
  }
}

bool plug_allowed(const char* name, int32_t m) {
  Plug* p = plug_find(name);
  if (!p) return false;
  for (int j = 0; j < p->nplugged; j++)
    if (mod_within(m, p->plugged[j])) return true;
  return false;
}

// ---- builtins ----

static double num(Vm* vm, int k, int i) { return as_num(hc_arg(vm, k, i)); }
static int32_t num32(Vm* vm, int k, int i) { return (int32_t)hc_num_i(num(vm, k, i), INT32_MIN, INT32_MAX); }
static const char* text(Vm* vm, int k, int i) {
  const Val* v = hc_arg(vm, k, i);
  return v->tag == V_STR ? v->s : nullptr;
}

static int bi_mod_self(Vm* vm, int k) {
  Task* t = task_cur();
  const char* name = text(vm, k, 0);
  int32_t id = 0;
  if (t && name) {
    // A full table answers 0, as the family's other failures do: answering the parent's number
    // would let the caller limit or unplug its parent thinking it was its own new module.
    id = mod_make(name, t->mod);
    if (id) {
      t->mod = id;
      // Its steps so far count for the new module (and, as before, for those it is inside).
      double u = t->used_total;
      if (!(u >= 0 && u <= 0x1p50 && u == std::floor(u))) g_steps_whole = false;
      mod_find(id)->steps = u;
    }
  }
  return hc_bi_return(vm, k, v_float(id));
}

static int bi_mod_unplug(Vm* vm, int k) {
  mod_prune();
  Mod* m = mod_find(num32(vm, k, 0));
  if (!m) return hc_bi_return(vm, k, v_float(-1));
  bool inside[MOD_MAX];
  mod_mark_inside(m->id, inside);
  uint64_t me = task_cur_no();
  for (uint64_t i = 0; i < g_ntasks; i++)
    if (g_tasks[i].live && in_marked(inside, g_tasks[i].mod) && (i + 1 == 1 || i + 1 == me))
      return hc_bi_return(vm, k, v_float(-1));
  int killed = 0;
  for (uint64_t i = 0; i < g_ntasks; i++)
    if (g_tasks[i].live && in_marked(inside, g_tasks[i].mod)) {
      task_end_now(&g_tasks[i], END_KILLED);
      killed++;
    }
  mod_remove_marked(inside);
  return hc_bi_return(vm, k, v_float(killed));
}

static int bi_mod_limit(Vm* vm, int k) {
  Mod* m = mod_find(num32(vm, k, 0));
  double bytes = num(vm, k, 1), steps = num(vm, k, 2);
  int ok = m && bytes >= 0 && steps >= 0;
  if (ok) {
    m->mem_limit = bytes;
    m->step_limit = steps;
    mod_recount();
  }
  return hc_bi_return(vm, k, v_float(ok));
}

static int bi_mod_of(Vm* vm, int k) {
  Task* t = task_by_no(num(vm, k, 0));
  return hc_bi_return(vm, k, v_float(t ? t->mod : -1));
}

static int bi_mod_name(Vm* vm, int k) {
  Mod* m = mod_find(num32(vm, k, 0));
  const Val* nm = hc_arg(vm, k, 1);
  int ok = m && nm->tag == V_STR && nm->slen >= 1;
  if (ok) {
    size_t n = strnlen(nm->s, PLUG_NAME_MAX);
    char* s = (char*)hc_alloc(n + 1);
    memcpy(s, nm->s, n);
    s[n] = 0;
    free(m->name);
    m->name = s;
  }
  return hc_bi_return(vm, k, v_float(ok));
}

static List* mod_row(int32_t id, const char* name, int32_t parent, double live, double used,
                     double plugs, double mem, double steps) {
  List* r = hcl_new(10);
  hcl_push(r, v_float(id));
  hcl_push(r, v_str(name));
  for (double x : {(double)parent, live, used, 0.0, 0.0, plugs, mem, steps}) hcl_push(r, v_float(x));
  return r;
}

// mod_list counts per row in one pass over the tasks and one over the plugs (a task's steps are
// added in the table's order, as a scan per module would): row 0 the boot system, 1 + slot for a
// module, -1 for a number that names neither.
static int row_of(int32_t id) {
  if (id == 0) return 0;
  int s = mod_slot(id);
  return s < 0 ? -1 : s + 1;
}

static int bi_mod_list(Vm* vm, int k) {
  mod_prune();
  static double live[MOD_MAX + 1], used[MOD_MAX + 1], plugs[MOD_MAX + 1];
  for (int i = 0; i <= MOD_MAX; i++) live[i] = used[i] = plugs[i] = 0;
  for (uint64_t i = 0; i < g_ntasks; i++) {
    const Task& t = g_tasks[i];
    int x = t.live ? row_of(t.mod) : -1;
    if (x < 0) continue;
    live[x]++;
    used[x] += t.used_total;
  }
  for (Plug& p : g_plugs) {
    int x = p.name ? row_of(p.provider) : -1;
    if (x >= 0) plugs[x]++;
  }
  List* l = hcl_new(8);
  hcl_push(l, v_list(mod_row(0, "system", -1, live[0], used[0], plugs[0], 0, 0)));
  for (int s = 0; s < MOD_MAX; s++) {
    const Mod& m = g_mods[s];
    if (m.name)
      hcl_push(l, v_list(mod_row(m.id, m.name, m.parent, live[s + 1], used[s + 1], plugs[s + 1],
                                 m.mem_limit, m.step_limit)));
  }
  return hc_bi_return(vm, k, v_list(l));
}

static bool user_plug_name(const char* s) {
  for (; *s; s++)
    if (!((*s >= 'a' && *s <= 'z') || (*s >= '0' && *s <= '9') || *s == '_' || *s == '-'))
      return false;
  return true;
}

static int bi_plug_offer(Vm* vm, int k) {
  mod_prune();
  const Val* nm = hc_arg(vm, k, 0);
  const char* kind = text(vm, k, 1);
  Task* me = task_cur();
  int32_t mod = me ? me->mod : 0;
  auto no = [&] { return hc_bi_return(vm, k, v_float(0)); };
  if (nm->tag != V_STR || nm->slen < 1 || nm->slen > PLUG_NAME_MAX || !kind || !kind_shape(kind))
    return no();
  char full[64];
  snprintf(full, sizeof full, "%s", nm->s);
  if (me && me->user) {
    int offered = 0;
    for (Plug& p : g_plugs) offered += p.name && p.provider == mod;
    if (!user_plug_name(nm->s) || offered >= USER_PLUG_MAX) return no();
    snprintf(full, sizeof full, "g.%llu.%s", (unsigned long long)task_cur_no(), nm->s);
  }
  Plug* slot = nullptr;
  for (Plug& p : g_plugs)
    if (!p.name) { slot = &p; break; }
  if (plug_find(full) || !slot || mbox_find(full) < 0) return no();
  size_t kn = strnlen(kind, PLUG_NAME_MAX);
  char* name = strdup(full);
  slot->kind = (char*)hc_alloc(kn + 1);
  memcpy(slot->kind, kind, kn);
  slot->kind[kn] = 0;
  if (!name) { plug_clear(*slot); return no(); }
  plug_name(*slot, name);
  slot->provider = mod;
  slot->nplugged = 0;
  return hc_bi_return(vm, k, v_float(1));
}

static int bi_plug_mine(Vm* vm, int k) {
  Task* me = task_cur();
  int32_t mod = me ? me->mod : 0;
  List* l = hcl_new(4);
  for (Plug& p : g_plugs)
    if (p.name && plug_allowed(p.name, mod)) {
      List* r = hcl_new(2);
      hcl_push(r, v_str(p.name));
      hcl_push(r, v_str(p.kind));
      hcl_push(l, v_list(r));
    }
  return hc_bi_return(vm, k, v_list(l));
}

static int plug_link(Vm* vm, int k, bool in) {
  mod_prune();
  int32_t id = num32(vm, k, 0);
  const char* name = text(vm, k, 1);
  Plug* p = name ? plug_find(name) : nullptr;
  int changed = 0;
  if (p && mod_find(id)) {
    int at = -1;
    for (int j = 0; j < p->nplugged; j++)
      if (p->plugged[j] == id) at = j;
    if (in && at < 0 && p->nplugged < PLUG_LINKS) {
      p->plugged[p->nplugged++] = id;
      changed = 1;
    } else if (!in && at >= 0) {
      memmove(&p->plugged[at], &p->plugged[at + 1], (size_t)(p->nplugged - at - 1) * sizeof(int32_t));
      p->nplugged--;
      changed = 1;
    }
  }
  return hc_bi_return(vm, k, v_float(changed));
}

static int bi_plug_in(Vm* vm, int k) { return plug_link(vm, k, true); }
static int bi_plug_out(Vm* vm, int k) { return plug_link(vm, k, false); }

static int bi_plug_list(Vm* vm, int k) {
  mod_prune();
  List* l = hcl_new(4);
  for (Plug& p : g_plugs) {
    if (!p.name) continue;
    List* r = hcl_new(5);
    hcl_push(r, v_str(p.name));
    hcl_push(r, v_str(p.kind));
    hcl_push(r, v_float(p.provider));
    List* c = hcl_new(p.nplugged);
    for (int j = 0; j < p.nplugged; j++) hcl_push(c, v_float(p.plugged[j]));
    hcl_push(r, v_list(c));
    int i = mbox_lookup(p.name);
    hcl_push(r, v_float(i >= 0 ? (double)g_mbox[i].n : 0));
    hcl_push(l, v_list(r));
  }
  return hc_bi_return(vm, k, v_list(l));
}

static int bi_mem_zero(Vm* vm, int k) { return hc_bi_return(vm, k, v_float(0)); }

static const BiEntry MOD[] = {
    {"mod_self", 1, 1, bi_mod_self},
    {"mod_unplug", 1, 1, bi_mod_unplug},
    {"mod_limit", 3, 3, bi_mod_limit},
    {"mod_of", 1, 1, bi_mod_of},
    {"mod_name", 2, 2, bi_mod_name},
    {"mod_list", 0, 0, bi_mod_list},
    {"plug_offer", 2, 2, bi_plug_offer},
    {"plug_mine", 0, 0, bi_plug_mine},
    {"plug_in", 2, 2, bi_plug_in},
    {"plug_out", 2, 2, bi_plug_out},
    {"plug_list", 0, 0, bi_plug_list},
    {"mem_total", 0, 0, bi_mem_zero},
    {"mem_used", 0, 0, bi_mem_zero},
    {"mem_footprint", 0, 0, bi_mem_zero},
    {"mem_of", 1, 1, bi_mem_zero},
    {"mem_peak", 1, 1, bi_mem_zero},
    {"mem_limit", 1, 1, bi_mem_zero},
    {"mem_pressure", 0, 0, bi_mem_zero},
};
extern const BiFamily bi_mod_family = bi_family("mod", MOD);
