// ix_words FILE...: indexes each file's bytes under a path that holds no word ("/1/2" for the
// 12th file), then prints, per file, "put N PATH" (N the answer of the put), and for every word
// of the index "W COUNT WORD", COUNT being its occurrences over the files' texts. The check
// tests/floor5/ix_words_check.py compares this with a coreutils pipeline.
//
// ix_words --bench QUERIES FILE...: indexes the files and runs each line of QUERIES through the
// search (60 answers); prints the index time, the queries' total time and the answer lines found.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "hc_index.h"

static double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv) {
  bool bench = argc > 2 && strcmp(argv[1], "--bench") == 0;
  std::vector<std::string> queries;
  if (bench) {
    std::ifstream q(argv[2]);
    for (std::string line; std::getline(q, line);) queries.push_back(line);
  }
  auto t0 = std::chrono::steady_clock::now();
  for (int i = bench ? 3 : 1; i < argc; i++) {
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
    if (!bench) printf("put %ld %s\n", r, argv[i]);
  }
  if (bench) {
    double tix = secs_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    size_t lines = 0;
    for (const std::string& q : queries) {
      std::string a = ix_search(q.data(), q.size(), 60);
      for (char c : a) lines += c == '\n';
    }
    printf("index %.3f s, %zu queries %.3f s, %zu answer lines\n", tix, queries.size(),
           secs_since(t1), lines);
    return 0;
  }
  ix_each_word([](const char* w, size_t n, uint64_t c, void*) {
    printf("W %llu %.*s\n", (unsigned long long)c, (int)n, w);
  }, nullptr);
  return 0;
}
