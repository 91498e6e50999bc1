// vextral-stage0 ENTRY SOURCE OUTPUT [TEST_INDEX_FILE]: compiles like the self-hosted compiler's
// entry cell ENTRY run with HC_TARGET=SOURCE, HC_OUTPUT=OUTPUT and HC_TEST_INDEX=TEST_INDEX_FILE.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "stage0.h"

static bool slurp(const char* path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  return true;
}

// Written beside the target first, then moved over it.
static bool put(const std::string& path, const std::string& data) {
  std::string part = path + ".vxpart";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(part.c_str());
  return ok;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vextral-stage0 ENTRY SOURCE OUTPUT [TEST_INDEX_FILE]\n");
    return 2;
  }
  std::string entry = argv[1];
  S0Mode mode;
  if (entry == "main_compile_only" || entry == "main") mode = S0_ONLY;
  else if (entry == "main_compile_artifact") mode = S0_ARTIFACT;
  else if (entry == "main_compile_test_artifact") mode = S0_TEST_ARTIFACT;
  else if (entry == "main_compile_test") mode = S0_TEST;
  else {
    std::fprintf(stderr, "vextral-stage0: unknown entry %s\n", argv[1]);
    return 2;
  }
  std::string src;
  if (!slurp(argv[2], src)) {
    std::fprintf(stderr, "cannot read the source file\n");
    return 1;
  }
  // The floor drops a byte-order mark from the source it hands the compiler; so does stage 0.
  if (src.size() >= 3 && src.compare(0, 3, "\xEF\xBB\xBF") == 0) src.erase(0, 3);
  double index = 0;
  if (mode == S0_TEST || mode == S0_TEST_ARTIFACT) {
    std::string num;
    if (argc < 5 || !slurp(argv[4], num)) {
      std::fprintf(stderr, "cannot read the test number\n");
      return 1;
    }
    index = s0_str_num(num);
  }
  S0Result r = s0_compile(src, mode, index);
  if (r.status != 0) {
    std::fprintf(stderr, "%s\n", r.message.c_str());
    return 1;
  }
  std::string out = argv[3];
  if (r.has_names && !put(out + ".names", r.names)) {
    std::fprintf(stderr, "cannot write %s.names\n", out.c_str());
    return 1;
  }
  if (r.has_out && !put(out, r.out)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
