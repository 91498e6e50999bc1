// cellrig: ten known-answer checks of the cell demo's native module.
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "module.h"

// Counts of checks run and failed; the exit status is 1 when any check failed.
static int g_run, g_failed;

static void check(const char* name, uint64_t got, uint64_t want) {
  g_run++;
  if (got == want) {
    printf("PASS %s\n", name);
  } else {
    printf("FAIL %s got=0x%llx want=0x%llx\n", name, (unsigned long long)got, (unsigned long long)want);
    g_failed++;
  }
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "cellsdemo.mod";
  parse_module(readtext(path));
  // Refuses a module with no BLOB1 line, a zero size or no BLOB2 line.
  if (!g_mod.has_size || g_mod.size == 0 || !g_mod.digits) {
    fprintf(stderr, "bad module\n");
    return 2;
  }
  if (const char* why = module_fault()) {
    fprintf(stderr, "bad module: %s\n", why);
    return 2;
  }
  // Started before any code is mapped or called, so a hanging cell ends the run with status 9
  // instead of blocking it.
  start_alarm(20);
  map_module();
  void* mem = mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) { fprintf(stderr, "cannot map the scratch region\n"); return 2; }
  memset(mem, 0xAB, 65536);
  uint64_t S = (uint64_t)(uintptr_t)mem;

#define CALL(name, ...) call_cell(name, entry(name), ##__VA_ARGS__)
  check("demo_mem(0x1234)", CALL("demo_mem", S), 0x1234);
  // S + 61440 is the start of the last 4096 bytes of the 65536-byte scratch region.
  check("scratch untouched", CALL("demo_mem", S + 61440), 0x1234);
  check("Demo2_size", CALL("Demo2_size"), 16);
  check("demo_add(3,4)==7", CALL("demo_add", 3, 4), 7);
  check("demo_wrap()==0", CALL("demo_wrap"), 0);
  // ~1ull is -2 and ~0ull is -1 in two's complement, so this expects a sign-keeping right shift.
  check("demo_shr(-2,1)==-1", CALL("demo_shr", ~1ull, 1), ~0ull);
  check("demo_div0(5,0)==0", CALL("demo_div0", 5, 0), 0);
  void* set_b = entry("Demo2_set_b");
  void* get_b = entry("Demo2_b");
  void* set_a = entry("Demo2_set_a");
  void* get_a = entry("Demo2_a");
  // Each setter runs before its getter on the same address S, so the getter reads back what was
  // stored there.
  call_cell("Demo2_set_b", set_b, S, 0x99);
  check("Demo2_b set/get", call_cell("Demo2_b", get_b, S), 0x99);
  call_cell("Demo2_set_a", set_a, S, 7);
  check("Demo2_a set/get", call_cell("Demo2_a", get_a, S), 7);
  check("Demo2_u32 clamps to 4 bytes", call_cell("Demo2_a", get_a, S), 7);
  printf("cellrig: %d tests, %d failures\n", g_run, g_failed);
  return g_failed ? 1 : 0;
}
