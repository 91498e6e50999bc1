// libFuzzer target for the builtins of the core, bytes, text and compat families: the input picks a
// builtin and its arguments (numbers including NaN and the infinities, byte strings, small lists),
// and the builtin runs on a stand-in stack as the interpreter would run it. The builtins that touch
// the host's files are left out. Built by hand (see ../README.md, "Fuzzing").
#include <cstring>
#include <string>
#include <vector>

#include "../bi_core.h"
#include "../hc_builtin.h"
#include "../hc_out.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  double number() {
    static const double special[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.9, 255, 256, 65536, 1e9, 999999999,
                                     9007199254740992.0, 9.3e18, 1e300, -1e300, 1.0 / 0.0, -1.0 / 0.0,
                                     __builtin_nan(""), 64, 65, 6, 7};
    uint8_t b = byte();
    if (b < sizeof special / sizeof special[0]) return special[b];
    if (b < 200) return (double)(b - 100);
    double d = 0;
    for (int i = 0; i < 8; i++) ((uint8_t*)&d)[i] = byte();
    return d;
  }
  Val value(int depth) {
    uint8_t kind = byte() % 5;
    if (kind == 0 || depth > 2) return v_float(number());
    if (kind == 1) {
      size_t len = byte() % 64;
      if (len > n) len = n;
      Val v = v_strn((const char*)p, len);
      p += len;
      n -= len;
      return v;
    }
    if (kind == 2) {
      List* l = hcl_new(4);
      for (int i = byte() % 6; i > 0; i--) hcl_push(l, value(depth + 1));
      return v_list(l);
    }
    return v_nil();
  }
};

bool skipped(const char* name) {
  static const char* const io[] = {"read_file", "file_exists", "write_file", "sink_open", "sink_line",
                                   "sink_close", "read_bytes", "write_wav", "exit", "fail", "print"};
  for (const char* s : io)
    if (strcmp(s, name) == 0) return true;
  // Native calls run whatever bytes they are given as machine code; a WebAssembly step may run a
  // looping module up to its whole step budget.
  return strncmp(name, "native_", 7) == 0 || strcmp(name, "wasm_step") == 0;
}

std::vector<BiEntry> g_entries;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_entries.empty()) {
    hc_builtin_each([](const BiEntry* e, void*) { if (!skipped(e->name)) g_entries.push_back(*e); }, nullptr);
    g_out_capture = [](const char*, size_t) {};
    g_err_capture = [](const char*, size_t) {};
  }
  Reader r{data, size};
  const BiEntry& e = g_entries[r.byte() % g_entries.size()];
  int k = e.kmin + (e.kmax > e.kmin ? r.byte() % 2 : 0);
  if (k > 8) return 0;
  static Val stack[64];
  static size_t frame_lo[2];
  Vm vm{};
  vm.cur = -1;
  vm.m.stk = stack;
  vm.m.scap = 64;
  vm.m.frame_lo = frame_lo;
  vm.m.ret_stack = frame_lo;
  vm.m.dcap = 1;
  g_vm = &vm;
  for (int i = 0; i < k; i++) stack[vm.m.sp++] = r.value(0);
  e.fn(&vm, k);
  while (vm.m.sp) v_free(&stack[--vm.m.sp]);
  return 0;
}
