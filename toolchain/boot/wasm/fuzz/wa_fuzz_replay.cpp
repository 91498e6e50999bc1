// Replays the kept fuzz cases (inputs that once crashed or hung the interpreter) through the same
// path the fuzzer takes; under the sanitizer build any fault fails the test.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int wa_fuzz_one(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int n = 0;
  for (int i = 1; i < argc; i++) {
    for (auto& e : std::filesystem::directory_iterator(argv[i])) {
      if (!e.is_regular_file()) continue;
      FILE* f = fopen(e.path().c_str(), "rb");
      if (!f) continue;
      std::vector<uint8_t> b;
      int c;
      while ((c = fgetc(f)) != EOF) b.push_back((uint8_t)c);
      fclose(f);
      wa_fuzz_one(b.data(), b.size());
      n++;
    }
  }
  printf("%d fuzz cases replayed\n", n);
  return 0;
}
