// ix_words FILE...: indexes each file's bytes under a path that holds no word ("/1/2" for the
// 12th file), then prints, per file, "put N PATH" (N the answer of the put), and for every word
// of the index "W COUNT WORD", COUNT being its occurrences over the files' texts. The check
// tests/floor5/ix_words_check.py compares this with a coreutils pipeline.
#include <cstdio>
#include <string>

#include "hc_index.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string path;
    for (char c : std::to_string(i)) (path += '/') += c;
    std::string text;
    FILE* f = fopen(argv[i], "rb");
    if (!f) continue;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    long r = ix_put(path.data(), path.size(), text.data(), text.size());
    printf("put %ld %s\n", r, argv[i]);
  }
  ix_each_word([](const char* w, size_t n, uint64_t c, void*) {
    printf("W %llu %.*s\n", (unsigned long long)c, (int)n, w);
  }, nullptr);
  return 0;
}
