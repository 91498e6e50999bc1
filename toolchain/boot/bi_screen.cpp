// Family screen: the drawing, surface, font and mode builtins of a machine with a screen, and the
// picture decoders that would fill a surface. This floor runs on a host and has none of them: each
// exists by name and count, releases its arguments and answers a fixed value, so programs written
// for a screen load and run here. (A user task's gfx_ call is stopped by the builtin step first.)
#include <initializer_list>

#include "hc_builtin.h"

static int ans_zero(Vm* vm, int k) { return hc_bi_return(vm, k, v_float(0)); }
static int ans_one(Vm* vm, int k) { return hc_bi_return(vm, k, v_float(1)); }
static int ans_minus_one(Vm* vm, int k) { return hc_bi_return(vm, k, v_float(-1)); }
static int ans_empty_text(Vm* vm, int k) { return hc_bi_return(vm, k, v_strn("", 0)); }
static int ans_empty_list(Vm* vm, int k) { return hc_bi_return(vm, k, v_list(hcl_new(0))); }

static Val list_of(std::initializer_list<Val> items) {
  List* l = hcl_new(items.size());
  for (Val v : items) hcl_push(l, v);
  return v_list(l);
}

static int ans_zero_pair(Vm* vm, int k) {
  return hc_bi_return(vm, k, list_of({v_float(0), v_float(0)}));
}

// The width a text would take: its length in bytes times the size times 0.75.
static int bi_gfx_ftext_w(Vm* vm, int k) {
  const Val* t = hc_arg(vm, k, 1);
  double w = t->tag == V_STR ? (double)t->slen * as_num(hc_arg(vm, k, 2)) * 0.75 : 0;
  return hc_bi_return(vm, k, v_float(w));
}

static Val pic_note(const Val* bytes) {
  return v_str(bytes->tag == V_STR ? "there is no screen to make a surface on"
                                   : "no picture bytes were given");
}

static int bi_pic_load(Vm* vm, int k) {
  Val note = pic_note(hc_arg(vm, k, 0));
  return hc_bi_return(vm, k, list_of({v_float(0), v_float(0), v_float(0), v_float(0), v_float(0),
                                      v_strn("", 0), note}));
}

static int bi_pic_frames(Vm* vm, int k) {
  Val note = pic_note(hc_arg(vm, k, 0));
  return hc_bi_return(vm, k,
                      list_of({v_list(hcl_new(0)), v_float(0), v_float(0), note}));
}

static const BiEntry SCREEN[] = {
    {"gfx_font", 1, 1, ans_zero},
    {"gfx_mfont", 1, 1, ans_zero},
    {"gfx_mtext", 6, 7, ans_zero},
    {"gfx_tfont", 2, 2, ans_zero},
    {"gfx_uifont", 1, 1, ans_zero},
    {"gfx_ftext", 6, 6, ans_zero},
    {"gfx_mtext_w", 3, 3, ans_zero},
    {"gfx_text", 5, 5, ans_zero},
    {"gfx_ftext_w", 3, 3, bi_gfx_ftext_w},
    {"gfx_info", 0, 0, ans_zero_pair},
    {"gfx_modes", 0, 0, ans_empty_list},
    {"gfx_setmode", 2, 2, ans_zero},
    {"gfx_rect", 5, 5, ans_zero},
    {"gfx_blend", 6, 6, ans_zero},
    {"gfx_grad", 7, 7, ans_zero},
    {"gfx_big", 5, 5, ans_zero},
    {"gfx_blur", 5, 5, ans_zero},
    {"gfx_round", 7, 7, ans_zero},
    {"gfx_ring", 7, 7, ans_zero},
    {"gfx_frost", 7, 7, ans_zero},
    {"gfx_glass", 8, 8, ans_zero},
    {"gfx_shadow", 9, 9, ans_zero},
    {"gfx_shade", 8, 8, ans_zero},
    {"gfx_glow", 5, 5, ans_zero},
    {"gfx_keep", 0, 0, ans_zero},
    {"gfx_wall", 4, 4, ans_zero},
    {"gfx_bits", 7, 7, ans_zero},
    {"gfx_copy", 6, 6, ans_zero},
    {"gfx_clip", 4, 4, ans_zero},
    {"gfx_flush", 4, 4, ans_zero},
    {"gfx_snapshot", 0, 0, ans_empty_text},
    {"surf_new", 2, 2, ans_zero},
    {"surf_owner", 1, 1, ans_zero},
    {"surf_use", 1, 1, ans_zero},
    {"surf_free", 1, 1, ans_zero},
    {"surf_size", 1, 1, ans_zero_pair},
    {"surf_blit", 7, 8, ans_zero},
    {"surf_blit_scaled", 9, 9, ans_zero},
    {"surf_pixel", 3, 3, ans_minus_one},
    {"surf_list", 0, 0, ans_empty_list},
    {"surf_shade", 8, 8, ans_zero},
    {"boot_flag", 1, 1, ans_zero},
    {"cpu_count", 0, 0, ans_one},
    {"pic_load", 4, 4, bi_pic_load},
    {"pic_frames", 2, 2, bi_pic_frames},
};
extern const BiFamily bi_screen_family = bi_family("screen", SCREEN);
