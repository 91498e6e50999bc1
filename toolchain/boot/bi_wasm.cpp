// Family `wasm`: the floor's doors to its WebAssembly interpreter (wasm/). A task makes an
// instance with wasm_new, hands it files, carries it on in slices with wasm_step (so the
// scheduler is never held for long), reads what it printed, what it changed and what its window
// shows, feeds it events, and lets it go with wasm_end. An instance belongs to the task that made
// it: to any other caller its handle names nothing. None of these builtins faults.
#include "bi_wasm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hc_builtin.h"
#include "hc_task.h"
#include "wasm/wa.h"

namespace {

struct WaSlot {
  Wa* w;           // nullptr: an empty slot
  uint64_t owner;  // task number of the maker, 0 the main program
};
WaSlot g_wa_slot[WA_INST];
char g_wa_msg[WA_ERRLEN];  // why the last wasm_new was refused (or wasm_step named nothing)

void wa_seterr(const char* text) { snprintf(g_wa_msg, sizeof g_wa_msg, "%s", text); }

void slot_free(WaSlot& s) {
  if (s.w) {
    wa_free(s.w);
    free(s.w);
  }
  s = WaSlot{};
}

int64_t int_arg(Vm* vm, int k, int i) { return hc_num_i(as_num(hc_arg(vm, k, i)), INT32_MIN, INT32_MAX); }

// The caller's instance of handle argument i, or nullptr (another task's counts as none).
Wa* wa_inst(Vm* vm, int k, int i) {
  int64_t h = int_arg(vm, k, i);
  if (h < 1 || h > WA_INST) return nullptr;
  const WaSlot& s = g_wa_slot[h - 1];
  return s.w && s.owner == task_cur_no() ? s.w : nullptr;
}

bool owner_live(uint64_t owner) {
  return owner >= 1 && owner <= g_ntasks && g_tasks[owner - 1].live;
}

int ret_num(Vm* vm, int k, double x) { return hc_bi_return(vm, k, v_float(x)); }
int ret_str(Vm* vm, int k, const char* bytes, size_t n) { return hc_bi_return(vm, k, v_strn(bytes, n)); }

int bi_wasm_new(Vm* vm, int k) {
  // Instances whose task has ended go first (task_free gives them back already; this keeps the
  // table right whatever ended the task).
  for (WaSlot& s : g_wa_slot)
    if (s.w && s.owner >= 1 && s.owner <= g_ntasks && !g_tasks[s.owner - 1].live) slot_free(s);
  int slot = -1;
  for (int i = 0; i < WA_INST && slot < 0; i++)
    if (!g_wa_slot[i].w) slot = i;
  const Val* mod = hc_arg(vm, k, 0);
  const Val* in = hc_arg(vm, k, 1);
  if (mod->tag != V_STR || in->tag != V_STR) {
    wa_seterr("wasm_new wants two strings");
    return ret_num(vm, k, 0);
  }
  if (slot < 0) {
    wa_seterr("too many programs running");
    return ret_num(vm, k, 0);
  }
  // Memory here is the program's, not the floor's: running out refuses the program only.
  Wa* w = (Wa*)calloc(1, sizeof(Wa));
  if (!w) {
    wa_seterr("out of memory");
    return ret_num(vm, k, 0);
  }
  if (wa_init(w, mod->s, mod->slen, in->s, in->slen) != 0 || wa_load(w) != 0) {
    wa_seterr(w->err);
    wa_free(w);
    free(w);
    return ret_num(vm, k, 0);
  }
  g_wa_slot[slot] = WaSlot{w, task_cur_no()};
  return ret_num(vm, k, slot + 1);
}

int bi_wasm_put(Vm* vm, int k) {
  Wa* w = wa_inst(vm, k, 0);
  const Val* name = hc_arg(vm, k, 1);
  const Val* bytes = hc_arg(vm, k, 2);
  if (!w || w->steps != 0 || name->tag != V_STR || bytes->tag != V_STR || name->slen < 1 ||
      name->slen > 62)
    return ret_num(vm, k, 0);
  char nm[64];
  memcpy(nm, name->s, name->slen);
  nm[name->slen] = 0;
  return ret_num(vm, k, wa_putfile(w, nm, bytes->s, bytes->slen) == 0 ? 1 : 0);
}

int bi_wasm_step(Vm* vm, int k) {
  Wa* w = wa_inst(vm, k, 0);
  if (!w) {
    wa_seterr("no such program");
    return ret_num(vm, k, -1);
  }
  // Below 1 (and NaN or a non-number) is one step; a fraction is dropped; past 2^64 - 1 saturates.
  double n = as_num(hc_arg(vm, k, 1));
  uint64_t slice = !(n >= 1) ? 1 : n >= 18446744073709551615.0 ? UINT64_MAX : (uint64_t)n;
  return ret_num(vm, k, wa_step(w, slice));
}

int bi_wasm_out(Vm* vm, int k) {
  Wa* w = wa_inst(vm, k, 0);
  if (as_num(hc_arg(vm, k, 1)) > 0.5) {
    const char* t = w ? w->err : g_wa_msg;
    return ret_str(vm, k, t, strnlen(t, WA_ERRLEN));
  }
  if (!w) return ret_str(vm, k, "", 0);
  Val r = v_strn((const char*)w->out, w->out ? w->outn : 0);
  w->outn = 0;
  return hc_bi_return(vm, k, r);
}

int bi_wasm_code(Vm* vm, int k) {
  Wa* w = wa_inst(vm, k, 0);
  return ret_num(vm, k, w ? w->exitcode : -1);
}

int bi_wasm_nres(Vm* vm, int k) {
  Wa* w = wa_inst(vm, k, 0);
  int n = 0;
  while (w && wa_changed(w, n) >= 0) n++;
  return ret_num(vm, k, n);
}

// The i-th changed file of the caller's instance, or nullptr.
const WaFile* changed_file(Vm* vm, int k) {
  Wa* w = wa_inst(vm, k, 0);
  int64_t i = int_arg(vm, k, 1);
  int at = w && i >= 0 ? wa_changed(w, (int)i) : -1;
  return at >= 0 ? &w->files[at] : nullptr;
}

int bi_wasm_rname(Vm* vm, int k) {
  const WaFile* f = changed_file(vm, k);
  if (!f) return ret_str(vm, k, "", 0);
  char t[66];
  int n = snprintf(t, sizeof t, "%c%s", f->gone ? '-' : '+', f->name);
  return ret_str(vm, k, t, (size_t)n);
}

int bi_wasm_rdata(Vm* vm, int k) {
  const WaFile* f = changed_file(vm, k);
  if (!f || f->gone) return ret_str(vm, k, "", 0);
  return ret_str(vm, k, (const char*)f->data, f->data ? f->n : 0);
}

int bi_wasm_ui(Vm* vm, int k) {
  Wa* w = wa_inst(vm, k, 0);
  if (!w) return ret_num(vm, k, 0);
  double r = 0;
  switch (int_arg(vm, k, 1)) {
    case 0: r = w->ui_dirty ? 1 : 0; w->ui_dirty = 0; break;
    case 1: r = w->ui_cols; break;
    case 2: r = w->ui_rows; break;
    case 3: r = w->ui_cx; break;
    case 4: r = w->ui_cy; break;
    case 5: r = w->ui_open ? 1 : 0; break;
    case 6: r = w->ui_closed ? 1 : 0; break;
    default: break;
  }
  return ret_num(vm, k, r);
}

int bi_wasm_row(Vm* vm, int k) {
  Wa* w = wa_inst(vm, k, 0);
  int64_t i = int_arg(vm, k, 1);
  if (!w || !w->ui_open || i < 0 || i >= (int64_t)w->ui_rows || !w->ui_row[i])
    return ret_str(vm, k, "", 0);
  return ret_str(vm, k, w->ui_row[i], strnlen(w->ui_row[i], WA_COLS));
}

int bi_wasm_event(Vm* vm, int k) {
  Wa* w = wa_inst(vm, k, 0);
  if (!w || !w->ui_open || w->ev_n >= WA_EVQ) return ret_num(vm, k, 0);
  uint32_t* e = w->ev[(w->ev_head + w->ev_n) % WA_EVQ];
  e[0] = (uint32_t)hc_num_i(as_num(hc_arg(vm, k, 1)), 0, UINT32_MAX);
  for (int i = 1; i < 4; i++) e[i] = (uint32_t)(int32_t)int_arg(vm, k, i + 1);
  w->ev_n++;
  return ret_num(vm, k, 1);
}

int bi_wasm_end(Vm* vm, int k) {
  if (Wa* w = wa_inst(vm, k, 0))
    for (WaSlot& s : g_wa_slot)
      if (s.w == w) slot_free(s);
  return ret_num(vm, k, 0);
}

// Any caller may ask which task runs the instance in slot i (not a handle): 1 for the main
// program's, the task's number while it lives, else 0.
int bi_wasm_job(Vm* vm, int k) {
  int64_t i = int_arg(vm, k, 0);
  if (i < 0 || i >= WA_INST || !g_wa_slot[i].w) return ret_num(vm, k, 0);
  uint64_t owner = g_wa_slot[i].owner;
  return ret_num(vm, k, owner == 0 ? 1 : owner_live(owner) ? (double)owner : 0);
}

const BiEntry WASM[] = {
    {"wasm_new", 2, 2, bi_wasm_new},     {"wasm_put", 3, 3, bi_wasm_put},
    {"wasm_step", 2, 2, bi_wasm_step},   {"wasm_out", 2, 2, bi_wasm_out},
    {"wasm_code", 1, 1, bi_wasm_code},   {"wasm_nres", 1, 1, bi_wasm_nres},
    {"wasm_rname", 2, 2, bi_wasm_rname}, {"wasm_rdata", 2, 2, bi_wasm_rdata},
    {"wasm_ui", 2, 2, bi_wasm_ui},       {"wasm_row", 2, 2, bi_wasm_row},
    {"wasm_event", 5, 5, bi_wasm_event}, {"wasm_end", 1, 1, bi_wasm_end},
    {"wasm_job", 1, 1, bi_wasm_job},
};

}  // namespace

void wasm_task_ended(uint64_t task) {
  if (task == 0) return;
  for (WaSlot& s : g_wa_slot)
    if (s.w && s.owner == task) slot_free(s);
}

int wasm_live() {
  int n = 0;
  for (const WaSlot& s : g_wa_slot) n += s.w != nullptr;
  return n;
}

void wasm_reset() {
  for (WaSlot& s : g_wa_slot) slot_free(s);
  g_wa_msg[0] = 0;
}

extern const BiFamily bi_wasm_family = bi_family("wasm", WASM);
