// Family prog: programs loaded while the machine runs (prog_load, prog_spawn, prog_count,
// prog_error) and the program picture (img_progs). None faults: a refusal answers 0 or an empty
// text and leaves its reason for prog_error. prog_load and img_ names are refused to user tasks by
// the builtin step.
#include <cstring>

#include "hc_builtin.h"
#include "hc_hw.h"
#include "hc_image.h"
#include "hc_prog.h"
#include "hc_task.h"

static int bi_prog_load(Vm* vm, int k) {
  const Val* t = hc_arg(vm, k, 0);
  int no = 0;
  if (t->tag != V_STR) {
    g_prog_err[0] = 0;
    prog_set_error("prog_load wants the program text as a string");
  } else {
    no = prog_load(vm, t->s, t->slen);
  }
  return hc_bi_return(vm, k, v_float(no));
}

static int bi_prog_error(Vm* vm, int k) { return hc_bi_return(vm, k, v_str(g_prog_err)); }
static int bi_prog_count(Vm* vm, int k) { return hc_bi_return(vm, k, v_float(g_prog_count)); }

// Starts a cell of a program as a user task of its own module, with no arguments.
static int bi_prog_spawn(Vm* vm, int k) {
  int32_t prog = (int32_t)hc_num_i(as_num(hc_arg(vm, k, 0)), INT32_MIN, INT32_MAX);
  const Val* cell = hc_arg(vm, k, 1);
  int64_t bi = task_cell_find(vm, prog, cell);
  if (bi < 0) return hc_bi_return(vm, k, v_float(0));
  Task* parent = task_cur();
  bool caller_user = vm->user;
  int32_t caller_mod = parent ? parent->mod : 0;
  Task& t = task_new(vm);
  // The grants left pending are meant for the system's own next spawn: a program's spawn never
  // takes them (its task starts with none), and no spawned program is trusted.
  if (!caller_user) hw_apply(g_ntasks + 1, 0);
  t.user = 1;
  t.prog = prog;
  t.parent = task_cur_no();
  const Block& b = vm->blocks[bi];
  int32_t mod = mod_make(b.name, caller_mod);
  t.mod = mod ? mod : caller_mod;
  if (!machine_init(t.m, HC_STACK_ROOM)) hc_out_of_memory();
  t.m.from = b.first + 1;
  t.live = 1;
  double lim = as_num(hc_arg(vm, k, 2));
  t.has_limit = lim > 0;
  t.limit_left = t.has_limit ? lim : 0;
  t.name = b.name;
  g_ntasks++;
  return hc_bi_return(vm, k, v_float((double)g_ntasks));
}

static int bi_img_progs(Vm* vm, int k) {
  std::string pic;
  if (!img_progs(vm, pic)) pic.clear();
  return hc_bi_return(vm, k, v_strn(pic.data(), pic.size()));
}

// img_take(k, meta): the escaped system picture, or "" with the reason in prog_error.
static int bi_img_take(Vm* vm, int k) {
  int64_t boot = hc_num_i(as_num(hc_arg(vm, k, 0)), INT32_MIN, INT32_MAX);
  const Val* meta = hc_arg(vm, k, 1);
  Sb body, esc;
  int rc = img_take(vm, body, boot, meta->tag == V_STR ? meta->s : "",
                    meta->tag == V_STR ? meta->slen : 0);
  static const char* const why[] = {"", "not now: a task is busy", "a task could not be written down",
                                    "bad call, or out of memory"};
  if (rc == 0) img_escape(body.p, body.n, esc);
  if (rc != 0) prog_set_error(why[rc]);
  else if (esc.bad) prog_set_error("out of memory");
  bool ok = rc == 0 && !esc.bad;
  return hc_bi_return(vm, k, ok ? v_strn(esc.p ? esc.p : "", esc.n) : v_strn("", 0));
}

// img_restore(progs, dyn, k): the meta text the picture was taken with, or "" on failure.
static int bi_img_restore(Vm* vm, int k) {
  g_prog_err[0] = 0;
  const Val *progs = hc_arg(vm, k, 0), *dyn = hc_arg(vm, k, 1);
  int64_t boot = hc_num_i(as_num(hc_arg(vm, k, 2)), INT32_MIN, INT32_MAX);
  std::string meta;
  if (task_cur_no() == 0 || progs->tag != V_STR || dyn->tag != V_STR) prog_set_error("bad call");
  else if (img_load_progs(vm, progs->s, progs->slen))
    img_restore(vm, dyn->s, dyn->slen, boot, meta);
  return hc_bi_return(vm, k, v_strn(meta.data(), meta.size()));
}

static const BiEntry PROG[] = {
    {"prog_load", 1, 1, bi_prog_load},   {"prog_error", 0, 0, bi_prog_error},
    {"prog_spawn", 4, 4, bi_prog_spawn}, {"prog_count", 0, 0, bi_prog_count},
    {"img_progs", 0, 0, bi_img_progs},   {"img_take", 2, 2, bi_img_take},
    {"img_restore", 3, 3, bi_img_restore},
};
extern const BiFamily bi_prog_family = bi_family("prog", PROG);
