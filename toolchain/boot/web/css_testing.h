// Helpers for the CSS engine's tests: pages from HTML through the floor's tree builder, the cascade
// over them, and answers written out as text.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "../bi_text.h"
#include "../hc_val.h"
#include "css_engine.h"

namespace css_testing {

inline Val page(const std::string& html) { return hct_html_tree((const uint8_t*)html.data(), html.size()); }

inline Val texts(const std::vector<std::string>& sheets) {
  List* l = hcl_new(4);
  for (const std::string& s : sheets) hcl_push(l, v_strn(s.data(), s.size()));
  return v_list(l);
}

// One line per node: "i: name=value; name=value" (nothing after the colon for an empty entry).
inline std::string show_answer(const Val& a) {
  std::string r;
  if (a.tag != V_LIST) return "not a list";
  for (uint64_t i = 0; i < a.list->n; i++) {
    const Val& e = a.list->items[i];
    r += std::to_string(i) + ":";
    if (e.tag == V_LIST)
      for (uint64_t j = 0; j < e.list->n; j++) {
        const List* p = e.list->items[j].list;
        r += std::string(j ? "; " : " ") + std::string(p->items[0].s, p->items[0].slen) + "=" +
             std::string(p->items[1].s, p->items[1].slen);
      }
    r += "\n";
  }
  return r;
}

// The cascade over borrowed node and sheet lists, its answer written out by show_answer.
inline std::string answer(const Val& nodes, const Val& sheets, double vw = 800) {
  Val a = hct_css_cascade(&nodes, &sheets, vw);
  std::string r = show_answer(a);
  v_free(&a);
  return r;
}

inline std::string cascade(const std::string& html, const std::vector<std::string>& sheets, double vw = 800) {
  Val n = page(html), s = texts(sheets);
  std::string r = answer(n, s, vw);
  v_free(&n);
  v_free(&s);
  return r;
}

// The indexes of the nodes the selector matches, joined by blanks.
inline std::string matches(const std::string& html, const std::string& sel) {
  Val n = page(html), s = texts({"", sel + "{x:1}"});
  Val a = hct_css_cascade(&n, &s, 800);
  std::string r;
  for (uint64_t i = 0; i < a.list->n; i++)
    if (a.list->items[i].list->n) {
      if (!r.empty()) r += ' ';
      r += std::to_string(i);
    }
  v_free(&a);
  v_free(&n);
  v_free(&s);
  return r;
}

}  // namespace css_testing
