// A small runner for trying the interpreter by hand and in tests (not part of the kit): loads a
// module, hands it files and standard input, steps it in slices the way the floor does, and
// prints what it wrote. Exit status: the program's exit code, or 2 when it could not be run.
//
//   wasm-run [--put NAME=PATH]... [--stdin PATH] [--slice N] [--maxsteps N] [--changes DIR]
//            [--steps] MODULE.wasm
//
// --changes writes every file the run wrote into DIR and lists the changes ("+name" written,
// "-name" removed) on standard error; --steps reports the instructions run on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wa.h"

namespace {

bool slurp(const char* path, std::string* out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  char buf[65536];
  size_t k;
  while ((k = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, k);
  fclose(f);
  return true;
}

int usage() {
  fprintf(stderr,
          "usage: wasm-run [--put NAME=PATH]... [--stdin PATH] [--slice N] [--maxsteps N] "
          "[--changes DIR] [--steps] MODULE.wasm\n");
  return 2;
}

void drain(Wa* w) {
  if (w->outn) fwrite(w->out, 1, w->outn, stdout);
  w->outn = 0;
}

bool write_changes(Wa* w, const std::string& dir) {
  bool ok = true;
  for (int i = 0, k; (k = wa_changed(w, i)) >= 0; i++) {
    const WaFile& f = w->files[k];
    fprintf(stderr, "%c%s\n", f.gone ? '-' : '+', f.name);
    if (f.gone) continue;
    std::string path = dir + "/" + f.name, part = path + ".vxpart";
    FILE* o = fopen(part.c_str(), "wb");
    bool good = o && fwrite(f.data, 1, f.n, o) == f.n;
    if (o && fclose(o) != 0) good = false;
    if (!good || rename(part.c_str(), path.c_str()) != 0) {
      fprintf(stderr, "wasm-run: cannot write %s\n", path.c_str());
      remove(part.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> puts;
  std::string input, changes;
  const char* module = nullptr;
  uint64_t slice = 100000, maxsteps = WA_DEFAULT_STEPS;
  bool show_steps = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--put" && more) {
      std::string v = argv[++i];
      size_t eq = v.find('=');
      if (eq == std::string::npos) return usage();
      std::string bytes;
      if (!slurp(v.c_str() + eq + 1, &bytes)) {
        fprintf(stderr, "wasm-run: cannot read %s\n", v.c_str() + eq + 1);
        return 2;
      }
      puts.emplace_back(v.substr(0, eq), bytes);
    } else if (a == "--stdin" && more) {
      if (!slurp(argv[++i], &input)) {
        fprintf(stderr, "wasm-run: cannot read %s\n", argv[i]);
        return 2;
      }
    } else if (a == "--slice" && more) {
      slice = strtoull(argv[++i], nullptr, 10);
    } else if (a == "--maxsteps" && more) {
      maxsteps = strtoull(argv[++i], nullptr, 10);
    } else if (a == "--changes" && more) {
      changes = argv[++i];
    } else if (a == "--steps") {
      show_steps = true;
    } else if (!module && a[0] != '-') {
      module = argv[i];
    } else {
      return usage();
    }
  }
  if (!module) return usage();
  std::string bytes;
  if (!slurp(module, &bytes)) {
    fprintf(stderr, "wasm-run: cannot read %s\n", module);
    return 2;
  }
  Wa w{};
  int status = 2;
  if (wa_init(&w, bytes.data(), bytes.size(), input.data(), input.size()) < 0 || wa_load(&w) < 0) {
    fprintf(stderr, "wasm-run: %s\n", w.err);
    wa_free(&w);
    return 2;
  }
  w.maxsteps = maxsteps;
  for (auto& [name, data] : puts)
    if (wa_putfile(&w, name.c_str(), data.data(), data.size()) < 0) {
      fprintf(stderr, "wasm-run: the folder refused %s\n", name.c_str());
      wa_free(&w);
      return 2;
    }
  int rc;
  while ((rc = wa_step(&w, slice)) == 1) drain(&w);
  drain(&w);
  fflush(stdout);
  if (rc == 0) status = w.exitcode & 255;
  else if (rc == 2) fprintf(stderr, "wasm-run: the program waits for a window event\n");
  else fprintf(stderr, "wasm-run: %s\n", w.err);
  if (show_steps) fprintf(stderr, "steps %llu\n", (unsigned long long)w.steps);
  if (rc == 0 && !changes.empty() && !write_changes(&w, changes)) status = 2;
  wa_free(&w);
  return status;
}
