// Family `web`: the floor's doors to its page engines: `css_cascade` and `css_scheme` (the CSS
// engine) and `pic_info` (the picture probe), all under web/. The engines only read the argument
// values; the builtin releases them afterwards.
#include "web/css_engine.h"
#include "hc_builtin.h"
#include "web/pic_probe.h"

Val hct_js_run(const Val* nodes, const Val* scripts, const Val* url);  // web/js_page.cpp

namespace {

int bi_css_cascade(Vm* vm, int k) {
  Val r = hct_css_cascade(hc_arg(vm, k, 0), hc_arg(vm, k, 1), as_num(hc_arg(vm, k, 2)));
  return hc_bi_return(vm, k, r);
}

// A user task may not change what every page is told: it gets 0 and nothing changes.
// The engine reads the three values and answers a new list; the arguments are released after.
int bi_js_run(Vm* vm, int k) {
  Val r = hct_js_run(hc_arg(vm, k, 0), hc_arg(vm, k, 1), hc_arg(vm, k, 2));
  return hc_bi_return(vm, k, r);
}

int bi_css_scheme(Vm* vm, int k) {
  if (vm->user) return hc_bi_return(vm, k, v_float(0));
  g_css_dark = as_num(hc_arg(vm, k, 0)) < 0.5 ? 1 : 0;
  return hc_bi_return(vm, k, v_float(1));
}

int bi_pic_info(Vm* vm, int k) {
  const Val* a = hc_arg(vm, k, 0);
  const char* kind = "";
  uint32_t w = 0, h = 0;
  if (a->tag == V_STR) pic_probe((const uint8_t*)a->s, a->slen, &kind, &w, &h);
  List* l = hcl_new(3);
  hcl_push(l, v_str(kind));
  hcl_push(l, v_float(w));
  hcl_push(l, v_float(h));
  return hc_bi_return(vm, k, v_list(l));
}

const BiEntry WEB[] = {
    {"pic_info", 1, 1, bi_pic_info},
    {"css_cascade", 3, 3, bi_css_cascade},
    {"js_run", 3, 3, bi_js_run},
    {"css_scheme", 1, 1, bi_css_scheme},
};

}  // namespace

extern const BiFamily bi_web_family = bi_family("web", WEB);
