// libFuzzer target over the loader and a bounded run. Built and run by hand (see run.sh).
#include <cstddef>
#include <cstdint>

int wa_fuzz_one(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return wa_fuzz_one(data, size);
}
