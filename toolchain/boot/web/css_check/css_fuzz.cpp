// libFuzzer target for the CSS engine and the picture probe, built by hand with clang (never in
// CI). The input is a page, a NUL byte and a style sheet: the page goes through the floor's tree
// builder, both through the cascade (the sheet also as the browser's sheet and as a style
// attribute), and the whole input through the picture probe. From the floor's folder:
//
//   clang++ -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
//     -I. -Iweb -Iwasm -I../../platform web/css_check/css_fuzz.cpp \
//     $(ls web/css_*.cpp web/js_*.cpp | grep -v _test) web/pic_probe.cpp \
//     wasm/wa_load.cpp wasm/wa_scan.cpp wasm/wa_run.cpp wasm/wa_host.cpp wasm/wa_folder.cpp wasm/wa_inst.cpp \
//     $(ls *.cpp | grep -vE '^(main|.*_test)\.cpp$') $(ls ../../platform/*.cpp | grep -v _test) \
//     -o /tmp/css_fuzz
//   /tmp/css_fuzz -max_total_time=600 -max_len=8192 /tmp/css_corpus
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bi_text.h"
#include "hc_val.h"
#include "web/css_engine.h"
#include "web/pic_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  const char* kind;
  uint32_t w, h;
  pic_probe(d, n, &kind, &w, &h);
  const uint8_t* z = (const uint8_t*)memchr(d, 0, n);
  size_t hn = z ? (size_t)(z - d) : n;
  std::string sheet = z ? std::string((const char*)z + 1, n - hn - 1) : std::string();
  std::string html((const char*)d, hn);
  html += "<p style=\"" + sheet.substr(0, 200) + "\" id=x class='a b'>t</p>";
  Val nodes = hct_html_tree((const uint8_t*)html.data(), html.size());
  List* l = hcl_new(2);
  hcl_push(l, v_strn(sheet.data(), sheet.size()));
  hcl_push(l, v_strn(sheet.data(), sheet.size()));
  Val sheets = v_list(l);
  g_css_dark = (int)(n & 1);
  Val a = hct_css_cascade(&nodes, &sheets, (double)(n % 1500));
  v_free(&a);
  v_free(&sheets);
  v_free(&nodes);
  return 0;
}
