// libFuzzer target for the loader and the interpreter: the input is an artifact, run from its
// cell "main" with output thrown away and a bound on calls and backward jumps. Inputs that name
// builtins touching the host's files are skipped. Built by hand, never in CI:
//
//   cd toolchain/boot && clang++ -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined \
//     -fno-sanitize-recover=undefined -DHC_FUZZ_STEPS=5000 -I. -I../../platform \
//     fuzz/hc_run_fuzz.cpp $(ls *.cpp | grep -v -e _test.cpp -e "^main.cpp") \
//     $(ls web/*.cpp | grep -v -e _test -e _main) -Iweb \
//     ../../platform/plat_*.cpp -o /tmp/hc_run_fuzz
//   mkdir -p /tmp/hc_corpus && cp ../../tests/golden/floor/*.case /tmp/hc_corpus/ &&
//   (cd /tmp && ./hc_run_fuzz -max_total_time=600 -max_len=4096 -rss_limit_mb=2048 -timeout=30 hc_corpus)
//
// A crash found is kept as a golden case under tests/golden/floor/.
#include <cstdlib>
#include <cstring>
#include <string>

#include "../hc_out.h"
#include "../hc_vm.h"

static void discard(const char*, size_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const skip[] = {"file", "write", "sink", "wav", "vfs", "out_", "exit", "native_"};
  std::string probe((const char*)data, size);
  for (const char* w : skip)
    if (probe.find(w) != std::string::npos) return 0;
  g_out_capture = discard;
  g_err_capture = discard;
  char* text = (char*)malloc(size + 1);
  memcpy(text, data, size);
  text[size] = 0;
  hc_run(text, size, "fuzz.hc", "main");
  hc_run_free();
  free(text);
  return 0;
}
