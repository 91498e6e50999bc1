// js_run: a page's scripts against its document. The node list comes in as a floor value, the
// scripts run in one shared global scope, the queued handlers after them, and the document goes
// back out in the same node-list form when anything changed.
#include <vector>

#include "../hc_val.h"
#include "js_dom.h"

Val hct_js_run(const Val* nodes, const Val* scripts, const Val* url);

static Val answer(Val doc, const char* log, size_t n) {
  List* r = hcl_new(2);
  hcl_push(r, doc);
  hcl_push(r, v_strn(log ? log : "", n));
  return v_list(r);
}

// Builds the document under the root from the node list; map[i] is entry i's node.
static void build(JCtx* c, const List* l, std::vector<JDom*>& map) {
  for (uint64_t i = 0; i < l->n; i++) {
    const Val& e = l->items[i];
    if (e.tag != V_LIST || e.list->n < 6) continue;
    JDom* d = js_dom_from_entry(c, e.list);
    if (!d) break;
    const Val* it = e.list->items;
    int64_t p = js_entry_int(it[2]);
    JDom* parent = p >= 0 && uint64_t(p) < i && map[size_t(p)] && map[size_t(p)]->el ? map[size_t(p)] : c->root;
    js_dom_append(c, parent, d);
    map[i] = d;
  }
  c->changed = 0;
}

Val hct_js_run(const Val* nodes, const Val* scripts, const Val* url) {
  if (!nodes || !scripts || nodes->tag != V_LIST || scripts->tag != V_LIST) return answer(v_float(0), "", 0);
  JCtx* c = js_ctx_new();
  if (!c) return answer(v_float(0), "", 0);
  js_lib_install(c);
  const char* u = url && url->tag == V_STR ? url->s : "";
  size_t un = url && url->tag == V_STR ? url->slen : 0;
  js_set_cs(c, c->global, "location", jv_o(js_location(c, u, un)));
  c->root = js_dom_new(c, 1, "#document", 9);
  const List* nl = nodes->list;
  std::vector<JDom*> map(nl->n, nullptr);
  if (c->root) {
    build(c, nl, map);
    js_doc_install(c);
  }
  // Scripts: sources are copied into the arena, since syntax nodes point into them.
  for (uint64_t i = 0; i < scripts->list->n; i++) {
    const Val& s = scripts->list->items[i];
    if (s.tag != V_LIST || s.list->n < 2 || s.list->items[1].tag != V_STR) continue;
    int64_t at = js_entry_int(s.list->items[0]);
    c->cur_script = at >= 0 && uint64_t(at) < nl->n ? map[size_t(at)] : nullptr;
    const Val& src = s.list->items[1];
    char* text = js_strdup(c, src.s, src.slen);
    if (src.slen && !text[0] && src.s[0]) {
      js_msg(c, "out of memory", 13);
      continue;
    }
    js_exec(c, text, src.slen);
  }
  // Queued handlers, in order; those queued meanwhile run in this same loop.
  for (int32_t i = 0; i < c->nlater && i < JS_LATER_MAX; i++) {
    c->ctl = 0;
    c->depth = c->edepth = c->ndepth = 0;
    js_call(c, c->later[i], jv_o(c->global), nullptr, 0);
    if (c->ctl == 4) js_msg_error(c, js_tostr(c, c->thrown));
    c->ctl = 0;
    c->thrown = jv_u();
  }
  Val doc = v_float(0);
  if (c->changed && c->root) {
    List* out = hcl_new(c->root->nk ? 16 : 1);
    for (int32_t i = 0; i < c->root->nk; i++) js_out(c->root->kid[i], -1, out);
    doc = v_list(out);
  }
  Val r = answer(doc, c->log, c->logn);
  js_ctx_free(c);
  return r;
}
