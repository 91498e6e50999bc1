// Modules, plugs and limits: named groups of tasks that are started, watched, limited and stopped
// as one thing, and typed sockets (a mailbox with a kind) that modules offer and connect to.
// The memory builtins keep no books on this floor and answer 0.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "hc_builtin.h"
#include "hc_out.h"
#include "hc_task.h"

Mod g_mods[MOD_MAX];
Plug g_plugs[PLUG_MAX];
static int32_t g_mod_seq = 0;
static int g_mod_limited = 0;
static int g_plug_hi = 0;  // slots below it have been used: every send asks plug_find
constexpr int MOD_WALK_MAX = 1026;

static Mod* mod_find(int64_t id) {
  if (id <= 0) return nullptr;
  for (Mod& m : g_mods)
    if (m.name && m.id == id) return &m;
  return nullptr;
}

// The new module's number, or 0 when the table is full or memory runs out.
int32_t mod_make(const char* name, int32_t parent) {
  for (Mod& m : g_mods) {
    if (m.name) continue;
    m.name = strdup(name && *name ? name : "module");
    if (!m.name) return 0;
    m.id = ++g_mod_seq;
    m.parent = parent;
    m.mem_limit = m.step_limit = 0;
    return m.id;
  }
  return 0;
}

static bool mod_within(int32_t m, int32_t root) {
  if (m <= 0) return false;
  for (int step = 0; step < MOD_WALK_MAX; step++) {
    if (m == root) return true;
    Mod* md = mod_find(m);
    if (!md) return false;
    m = md->parent;
  }
  return false;
}

static void mod_recount() {
  g_mod_limited = 0;
  for (Mod& m : g_mods) g_mod_limited += m.name && (m.mem_limit > 0 || m.step_limit > 0);
}

static void plug_clear(Plug& p) {
  free(p.name); free(p.kind);
  p = Plug{};
}

static void mod_remove(int32_t id) {
  bool inside[MOD_MAX];
  for (int i = 0; i < MOD_MAX; i++) inside[i] = g_mods[i].name && mod_within(g_mods[i].id, id);
  auto in = [&](int32_t m) {
    for (int i = 0; i < MOD_MAX; i++)
      if (inside[i] && g_mods[i].id == m) return true;
    return false;
  };
  for (int i = 0; i < g_nmbox; i++) {
    Mbox& b = g_mbox[i];
    if (!b.name || !b.owner) continue;
    Task* t = task_by_no((double)b.owner);
    if (t && !t->live && in(t->mod)) mbox_release(i);
  }
  for (Plug& p : g_plugs) {
    if (!p.name) continue;
    if (in(p.provider)) {
      int i = mbox_lookup(p.name);
      if (i >= 0) mbox_release(i);
      plug_clear(p);
      continue;
    }
    int n = 0;
    for (int j = 0; j < p.nplugged; j++)
      if (!in(p.plugged[j])) p.plugged[n++] = p.plugged[j];
    p.nplugged = n;
  }
  for (int i = 0; i < MOD_MAX; i++)
    if (inside[i]) { free(g_mods[i].name); g_mods[i] = Mod{}; }
  mod_recount();
}

static bool mod_has_live(int32_t id) {
  for (uint64_t i = 0; i < g_ntasks; i++)
    if (g_tasks[i].live && mod_within(g_tasks[i].mod, id)) return true;
  return false;
}

static void mod_prune() {
  for (Mod& m : g_mods)
    if (m.name && !mod_has_live(m.id)) mod_remove(m.id);
}

void mod_enforce(Task* t) {
  if (!g_mod_limited) return;
  int32_t id = t->mod;
  for (int step = 0; step < MOD_WALK_MAX; step++) {
    Mod* m = mod_find(id);
    if (!m) return;
    if (m->step_limit > 0) {
      double steps = 0;
      for (uint64_t i = 0; i < g_ntasks; i++)
        if (mod_within(g_tasks[i].mod, m->id)) steps += g_tasks[i].used_total;
      if (steps > m->step_limit) {
        eout("module '%s' stopped: it used %lu steps, over its limit of %lu\n", m->name,
             (unsigned long)steps, (unsigned long)m->step_limit);
        int32_t gone = m->id;
        for (uint64_t i = 0; i < g_ntasks; i++) {
          Task& u = g_tasks[i];
          if (!u.live || !mod_within(u.mod, gone)) continue;
          u.live = 0;
          u.end_why = END_LIMIT;
          if (&u != t) task_free(&u);
        }
        mod_remove(gone);
        return;
      }
    }
    id = m->parent;
  }
}

void mod_tables_reset() {
  for (Mod& m : g_mods) { free(m.name); m = Mod{}; }
  for (Plug& p : g_plugs) plug_clear(p);
  g_mod_seq = 0;
  g_mod_limited = 0;
  g_plug_hi = 0;
}

// ---- plugs ----

Plug* plug_find(const char* name) {
  for (int i = 0; i < g_plug_hi; i++)
    if (g_plugs[i].name && strcmp(g_plugs[i].name, name) == 0) return &g_plugs[i];
  return nullptr;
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
    if (id) t->mod = id;
  }
  return hc_bi_return(vm, k, v_float(id));
}

static int bi_mod_unplug(Vm* vm, int k) {
  mod_prune();
  Mod* m = mod_find(num32(vm, k, 0));
  if (!m) return hc_bi_return(vm, k, v_float(-1));
  int32_t id = m->id;
  uint64_t me = task_cur_no();
  for (uint64_t i = 0; i < g_ntasks; i++)
    if (g_tasks[i].live && mod_within(g_tasks[i].mod, id) && (i + 1 == 1 || i + 1 == me))
      return hc_bi_return(vm, k, v_float(-1));
  int killed = 0;
  for (uint64_t i = 0; i < g_ntasks; i++)
    if (g_tasks[i].live && mod_within(g_tasks[i].mod, id)) {
      task_end_now(&g_tasks[i], END_KILLED);
      killed++;
    }
  mod_remove(id);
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

static List* mod_row(int32_t id, const char* name, int32_t parent, double mem, double steps) {
  double live = 0, used = 0, plugs = 0;
  for (uint64_t i = 0; i < g_ntasks; i++)
    if (g_tasks[i].live && g_tasks[i].mod == id) { live++; used += g_tasks[i].used_total; }
  for (Plug& p : g_plugs) plugs += p.name && p.provider == id;
  List* r = hcl_new(10);
  hcl_push(r, v_float(id));
  hcl_push(r, v_str(name));
  for (double x : {(double)parent, live, used, 0.0, 0.0, plugs, mem, steps}) hcl_push(r, v_float(x));
  return r;
}

static int bi_mod_list(Vm* vm, int k) {
  mod_prune();
  List* l = hcl_new(8);
  hcl_push(l, v_list(mod_row(0, "system", -1, 0, 0)));
  for (Mod& m : g_mods)
    if (m.name) hcl_push(l, v_list(mod_row(m.id, m.name, m.parent, m.mem_limit, m.step_limit)));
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
  slot->name = strdup(full);
  slot->kind = (char*)hc_alloc(kn + 1);
  memcpy(slot->kind, kind, kn);
  slot->kind[kn] = 0;
  if (!slot->name) { plug_clear(*slot); return no(); }
  slot->provider = mod;
  slot->nplugged = 0;
  if (slot - g_plugs >= g_plug_hi) g_plug_hi = (int)(slot - g_plugs) + 1;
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
