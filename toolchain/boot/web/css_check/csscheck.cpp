// csscheck: the CSS engine and the picture probe driven from files, for the comparison scripts
// beside it and the benchmark (not part of the kit).
//
//   csscheck match PAGE.html SELECTORS   one line per selector line: the ordinals (among the
//                                        page's elements, from 0) of the elements it matches,
//                                        or "bad"
//   csscheck decls DECLS                 one line per declaration: name, TAB, value, TAB, 0 or 1;
//                                        lists apart by the byte 0x1E each end with a line of it
//   csscheck cascade PAGE.html VW SHEET...  the cascade's answer, one line per node: its index,
//                                        name and class, then its pairs, TAB apart; the first
//                                        sheet is the browser's ("-" for none)
//   csscheck pic FILE...                 one line per file: kind, width, height
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../bi_text.h"
#include "../../hc_val.h"
#include "../css_engine.h"
#include "../pic_probe.h"

namespace {

std::string slurp(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "csscheck: cannot read %s\n", path);
    exit(2);
  }
  std::string r;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.append(buf, n);
  fclose(f);
  return r;
}

std::vector<std::string> lines(const std::string& t) {
  std::vector<std::string> r;
  size_t b = 0;
  while (b < t.size()) {
    size_t e = t.find('\n', b);
    if (e == std::string::npos) e = t.size();
    r.push_back(t.substr(b, e - b));
    b = e + 1;
  }
  return r;
}

Val page(const std::string& html) { return hct_html_tree((const uint8_t*)html.data(), html.size()); }

int match(const char* html_path, const char* sel_path) {
  Val nodes = page(slurp(html_path));
  std::vector<int> ordinal;
  int k = 0;
  for (uint64_t i = 0; i < nodes.list->n; i++) ordinal.push_back(nodes.list->items[i].list->items[0].f == 1 ? k++ : -1);
  for (const std::string& s : lines(slurp(sel_path))) {
    CssSel sel;
    int ok = css_parse_sel(s.data(), s.size(), &sel);
    bool bad = !ok || sel.bad;
    css_free_sel(&sel);
    if (bad) {
      puts("bad");
      continue;
    }
    List* l = hcl_new(2);
    hcl_push(l, v_str(""));
    std::string rule = s + "{x:1}";
    hcl_push(l, v_strn(rule.data(), rule.size()));
    Val sheets = v_list(l);
    Val a = hct_css_cascade(&nodes, &sheets, 800);
    std::string out;
    for (uint64_t i = 0; i < a.list->n; i++)
      if (a.list->items[i].list->n) {
        if (!out.empty()) out += ' ';
        out += std::to_string(ordinal[i]);
      }
    puts(out.c_str());
    v_free(&a);
    v_free(&sheets);
  }
  v_free(&nodes);
  return 0;
}

int decls(const char* path) {
  std::string all = slurp(path);
  for (size_t p = 0; p <= all.size();) {
    size_t e = all.find('\x1e', p);
    if (e == std::string::npos) e = all.size();
    CssBlock b{};
    css_decls(&b, all.data() + p, e - p);
    for (int32_t i = 0; i < b.n; i++) printf("%s\t%s\t%d\n", b.d[i].name, b.d[i].value, b.d[i].imp);
    css_block_free(&b);
    puts("\x1e");
    p = e + 1;
  }
  return 0;
}

int cascade(int argc, char** argv) {
  Val nodes = page(slurp(argv[0]));
  double vw = atof(argv[1]);
  List* l = hcl_new(4);
  for (int i = 2; i < argc; i++) {
    std::string s = strcmp(argv[i], "-") ? slurp(argv[i]) : "";
    hcl_push(l, v_strn(s.data(), s.size()));
  }
  Val sheets = v_list(l);
  Val a = hct_css_cascade(&nodes, &sheets, vw);
  std::string out;
  for (uint64_t i = 0; i < a.list->n; i++) {
    const List* e = a.list->items[i].list;
    const List* nd = nodes.list->items[i].list;
    out += std::to_string(i) + "\t";
    out.append(nd->items[1].s, nd->items[1].slen) += "\t";
    for (uint64_t j = 0; j < nd->items[4].list->n; j++) {
      const List* at = nd->items[4].list->items[j].list;
      if (!strcmp(at->items[0].s, "class")) out.append(at->items[1].s, at->items[1].slen);
    }
    out += "\t";
    for (uint64_t j = 0; j < e->n; j++) {
      const List* p = e->items[j].list;
      if (j) out += "; ";
      out.append(p->items[0].s, p->items[0].slen).append("=").append(p->items[1].s, p->items[1].slen);
    }
    out += "\n";
  }
  fwrite(out.data(), 1, out.size(), stdout);
  v_free(&a);
  v_free(&sheets);
  v_free(&nodes);
  return 0;
}

int pic(int argc, char** argv) {
  for (int i = 0; i < argc; i++) {
    std::string d = slurp(argv[i]);
    const char* kind;
    uint32_t w, h;
    // A copy of exactly the file's length, so the sanitizers see any read past its end.
    char* copy = (char*)malloc(d.size() ? d.size() : 1);
    memcpy(copy, d.data(), d.size());
    pic_probe((const uint8_t*)copy, d.size(), &kind, &w, &h);
    free(copy);
    printf("%s %u %u\n", kind, w, h);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && !strcmp(argv[1], "match")) return match(argv[2], argv[3]);
  if (argc == 3 && !strcmp(argv[1], "decls")) return decls(argv[2]);
  if (argc >= 5 && !strcmp(argv[1], "cascade")) return cascade(argc - 2, argv + 2);
  if (argc >= 3 && !strcmp(argv[1], "pic")) return pic(argc - 2, argv + 2);
  fprintf(stderr, "usage: csscheck match PAGE SELECTORS | decls FILE | cascade PAGE VW SHEET... | pic FILE...\n");
  return 2;
}
