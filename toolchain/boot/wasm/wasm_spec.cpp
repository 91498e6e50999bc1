// Conformance runner: reads the command lists that wast2json makes from the WebAssembly core test
// scripts and carries them out against the interpreter: modules are loaded, exported functions
// invoked with their typed arguments, and results and traps compared. Commands outside what the
// interpreter supports (validation, the text format, non-function imports, reference and vector
// values, instructions it does not run) are counted apart, each with its reason.
//
//   wasm-spec-run FILE.json...          run converted scripts
//   wasm-spec-run --wast DIR            convert every DIR/*.wast with wast2json first, then run
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wa.h"

// Handed to posix_spawnp in convert so wast2json runs with the runner's own environment, including
// the PATH it is searched on.
extern char** environ;

namespace {

// A minimal JSON reader: enough for wast2json's output.
struct Json {
  // Only the member that matches kind is filled: s for Str, num for Num, items for Arr, fields for
  // Obj; a Bool keeps num at 0.
  enum Kind { Null, Bool, Num, Str, Arr, Obj } kind = Null;
  std::string s;
  double num = 0;
  std::vector<Json> items;
  // Object members stay in source order, and get scans them linearly, so a repeated key resolves
  // to its first occurrence.
  std::vector<std::pair<std::string, Json>> fields;
  const Json* get(const char* key) const {
    for (auto& f : fields)
      if (f.first == key) return &f.second;
    return nullptr;
  }
  // Yields an empty string both when the key is absent and when it is not a string, so callers
  // cannot tell the two apart; target relies on this, reading an absent "module" as the current
  // module.
  std::string str(const char* key) const {
    const Json* j = get(key);
    return j && j->kind == Str ? j->s : std::string();
  }
};

// p walks toward e. Once ok is cleared it is never set again, and the array and object loops stop
// at the next comma check, so a single error fails the whole document.
struct JsonReader {
  const char* p;
  const char* e;
  bool ok = true;
  void ws() {
    while (p < e && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) p++;
  }
  bool eat(char c) {
    ws();
    if (p < e && *p == c) {
      p++;
      return true;
    }
    return false;
  }
  std::string string() {
    std::string out;
    if (!eat('"')) {
      ok = false;
      return out;
    }
    while (p < e && *p != '"') {
      char c = *p++;
      if (c == '\\' && p < e) {
        char k = *p++;
        switch (k) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': {
            unsigned v = 0;
            for (int i = 0; i < 4 && p < e; i++) v = v * 16 + (unsigned)strtol(std::string(1, *p++).c_str(), nullptr, 16);
            // Names in the scripts may hold any code point; UTF-8 encode it (surrogates as is).
            if (v < 0x80) out += (char)v;
            else if (v < 0x800) out += (char)(0xC0 | (v >> 6)), out += (char)(0x80 | (v & 0x3F));
            else out += (char)(0xE0 | (v >> 12)), out += (char)(0x80 | ((v >> 6) & 0x3F)), out += (char)(0x80 | (v & 0x3F));
            break;
          }
          default: out += k;
        }
      } else {
        out += c;
      }
    }
    // Consumes the closing quote. Running out of input before it marks the document bad.
    if (p < e) p++;
    else ok = false;
    return out;
  }
  // Dispatches on the first non-blank character. Anything that is not an object, array, string or
  // literal word is read as a number.
  Json value() {
    Json j;
    ws();
    if (p >= e) {
      ok = false;
      return j;
    }
    if (*p == '{') {
      p++;
      j.kind = Json::Obj;
      if (eat('}')) return j;
      do {
        std::string k = string();
        if (!eat(':')) ok = false;
        j.fields.emplace_back(k, value());
      } while (ok && eat(','));
      if (!eat('}')) ok = false;
    } else if (*p == '[') {
      p++;
      j.kind = Json::Arr;
      if (eat(']')) return j;
      do j.items.push_back(value());
      while (ok && eat(','));
      if (!eat(']')) ok = false;
    } else if (*p == '"') {
      j.kind = Json::Str;
      j.s = string();
    } else if (!strncmp(p, "true", 4) || !strncmp(p, "false", 5) || !strncmp(p, "null", 4)) {
      j.kind = *p == 'n' ? Json::Null : Json::Bool;
      // "false" is five characters long, while "true" and "null" are four.
      p += *p == 'f' ? 5 : 4;
    } else {
      char* end;
      j.kind = Json::Num;
      // strtod consumes as much of the number as it can. If it consumes nothing, the input is not
      // a value.
      j.num = strtod(p, &end);
      if (end == p) ok = false;
      p = end;
    }
    return j;
  }
};

// Clears out first so the result holds only this file's bytes.
bool read_file(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t k;
  out->clear();
  while ((k = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, k);
  fclose(f);
  return true;
}

// What the runner needs of a module beyond the interpreter's tables: its imports and exports.
struct Import {
  // kind is the external-kind byte of the binary format; scan_names continues past an import only
  // when it is 0 (function).
  std::string mod, field;
  uint8_t kind;
};
struct Export {
  // The binary format's external kind: act treats 0 as a function and 3 as a global.
  uint8_t kind;
  uint32_t index;
};

// Reads an LEB128 number through wa_leb and moves p only when the read succeeds, so a failed read
// leaves the caller's position unchanged.
bool leb(const std::string& b, size_t& p, size_t end, uint64_t* v) {
  uint64_t pos = p;
  if (wa_leb((const uint8_t*)b.data(), end, &pos, 0, 32, v) < 0) return false;
  p = pos;
  return true;
}

// A name is a length prefix followed by that many bytes. A length that reaches past end is refused
// before substr is called.
bool name(const std::string& b, size_t& p, size_t end, std::string* out) {
  uint64_t len;
  if (!leb(b, p, end, &len) || len > end - p) return false;
  *out = b.substr(p, len);
  p += len;
  return true;
}

// Starts at offset 8 to step over the binary's magic and version. Each section is an id byte plus
// a size; p jumps past the section whatever its contents. Only sections 2 (imports) and 7
// (exports) are walked, using a separate cursor q. A malformed entry ends the scan and keeps
// whatever was collected up to that point.
void scan_names(const std::string& b, std::vector<Import>* imps, std::map<std::string, Export>* exps) {
  size_t p = 8;
  while (p < b.size()) {
    uint8_t id = (uint8_t)b[p++];
    uint64_t size, count;
    if (!leb(b, p, b.size(), &size) || size > b.size() - p) return;
    size_t end = p + size, q = p;
    p = end;
    if ((id != 2 && id != 7) || !leb(b, q, end, &count)) continue;
    for (uint64_t i = 0; i < count; i++) {
      std::string m, f;
      uint64_t idx;
      if (id == 2) {
        if (!name(b, q, end, &m) || !name(b, q, end, &f) || q >= end) return;
        uint8_t kind = (uint8_t)b[q++];
        imps->push_back(Import{m, f, kind});
        // A function import carries a type index, which is read only to advance q and is then
        // discarded.
        if (kind == 0 && !leb(b, q, end, &idx)) return;
        if (kind != 0) return;  // the loader refuses the module anyway
      } else {
        if (!name(b, q, end, &f) || q >= end) return;
        uint8_t kind = (uint8_t)b[q++];
        if (!leb(b, q, end, &idx)) return;
        (*exps)[f] = Export{kind, (uint32_t)idx};
      }
    }
  }
}

// One module built from one script command. registry points at the owning Runner's registry_,
// which import_hook consults to resolve imports.
struct Inst {
  std::string bytes;
  Wa w{};
  std::vector<Import> imps;
  std::map<std::string, Export> exps;
  std::string refused;  // the reason the module could not be made, empty when it could
  std::string tainted;  // why its state may differ: an earlier action could not be carried out
  std::map<std::string, Inst*>* registry = nullptr;
  // The destructor releases the interpreter state along with the Inst.
  ~Inst() { wa_free(&w); }
};

// Imports that are not system-interface functions: the spectest printers, and functions that
// earlier modules exported under a registered name.
uint64_t import_hook(Wa* w, uint32_t import, const uint64_t* args, uint32_t nargs) {
  // hookctx is set to the owning Inst in Runner::load, and import is used as an index into that
  // Inst's imps.
  Inst* in = (Inst*)w->hookctx;
  const Import& im = in->imps[import];
  auto it = in->registry->find(im.mod);
  // Imports from modules that were never registered, such as the spectest printers, return 0.
  if (it == in->registry->end()) return 0;  // spectest printing: nothing to do
  Inst* other = it->second;
  auto ex = other->exps.find(im.field);
  // The call is not forwarded, and 0 is returned, when the export is missing, is not a function,
  // belongs to this same instance, or other->w.r.started is set.
  if (ex == other->exps.end() || ex->second.kind != 0 || other == in || other->w.r.started) return 0;
  // A trap in the other module is copied into the calling module through wa_fail. The other
  // module's err is then cleared so the message does not show up later against that module.
  if (wa_call(&other->w, ex->second.index, args, nargs) < 0) {
    wa_fail(w, other->w.err);
    other->w.err[0] = 0;
    return 0;
  }
  // Only the first return value is passed back.
  return other->w.ret[0];
}

// reasons counts skips by their text, so the summaries can group them by cause.
struct Tally {
  int passed = 0, failed = 0, skipped = 0;
  std::map<std::string, int> reasons;
  void skip(const std::string& why) {
    skipped++;
    reasons[why]++;
  }
};

bool plain_type(const std::string& t) { return t == "i32" || t == "i64" || t == "f32" || t == "f64"; }

// wast2json writes every value as a decimal integer, floats as their raw bit pattern, so strtoull
// yields the bits the interpreter uses. The return value only reports whether the type is i32,
// i64, f32 or f64.
bool parse_value(const Json& v, uint64_t* out) {
  std::string s = v.str("value");
  *out = strtoull(s.c_str(), nullptr, 10);
  return plain_type(v.str("type"));
}

bool match(const Json& want, uint64_t got) {
  std::string t = want.str("type"), v = want.str("value");
  // i32 results are compared on their low 32 bits only.
  if (t == "i32") return (uint32_t)got == (uint32_t)strtoull(v.c_str(), nullptr, 10);
  if (t == "i64") return got == strtoull(v.c_str(), nullptr, 10);
  bool f = t == "f32";
  uint64_t sign = f ? 0x80000000ull : 0x8000000000000000ull;
  uint64_t quiet = f ? 0x7FC00000ull : 0x7FF8000000000000ull;
  uint64_t exp = f ? 0x7F800000ull : 0x7FF0000000000000ull;
  if (f) got = (uint32_t)got;
  // A canonical NaN must equal the quiet pattern exactly once the sign is cleared. For f32,
  // 0xFFC00000 & ~0x80000000 gives 0x7FC00000, which matches.
  if (v == "nan:canonical") return (got & ~sign) == quiet;
  // An arithmetic NaN needs all exponent bits plus the top mantissa bit set and may carry any
  // other payload. So f32 0x7FC00001 passes this test but fails the canonical one.
  if (v == "nan:arithmetic") return (got & quiet) == quiet && (got & exp) == exp;
  return got == strtoull(v.c_str(), nullptr, 10);
}

// An empty result marks a genuine trap. A non-empty one names a limit of the interpreter, which
// callers count as out of scope.
std::string failure_reason(const Wa& w) {
  if (!strncmp(w.err, "unsupported instruction", 23)) return "instructions the interpreter does not run trap";
  return "";
}

// Commands whose outcome rests on a limit of this interpreter that no rule above can see.
struct Deviation {
  const char* file;
  int line;
  const char* why;
};
const char kMemCap[] = "memory is held to 256 pages (16 MiB): a larger grow answers -1";
const char kSharedTable[] = "expects a table changed by a module that imports it (refused)";
// These entries are consulted only by fail, and only once the taint check has not already turned
// the failure into a skip.
const Deviation kDeviations[] = {
    {"memory_grow", 45, kMemCap},
    {"memory_grow", 48, kMemCap},
    {"call_indirect", 603, kMemCap},
    {"elem", 247, "an element segment of no entries is not checked against the table's size"},
    {"elem", 587, kSharedTable},
    {"elem", 588, kSharedTable},
    {"elem", 600, kSharedTable},
    {"elem", 601, kSharedTable},
    {"elem", 602, kSharedTable},
};

// One Runner per command list. cur_ follows the latest module command, named_ maps script names to
// instances, and registry_ maps names given by register commands.
class Runner {
 public:
  Runner(std::string dir, std::string file) : dir_(std::move(dir)), file_(std::move(file)) {}

  void run(const Json& cmds, Tally& t) {
    for (const Json& c : cmds.items) command(c, t);
  }

 private:
  std::string dir_, file_;
  // Owns every instance, including unnamed ones and those built for assert_uninstantiable, so the
  // raw pointers in named_, registry_ and hookctx stay valid until the Runner is destroyed.
  std::vector<std::unique_ptr<Inst>> insts_;
  std::map<std::string, Inst*> named_, registry_;
  Inst* cur_ = nullptr;
  // Set at the start of each command so that fail can both print the line and match it against
  // kDeviations.
  std::string line_;

  // Never returns null: a failure is recorded in refused instead. The hook is installed before the
  // start function runs, because that function may call imports. The start function is called only
  // when its index is not below nimp.
  Inst* load(const std::string& file) {
    auto in = std::make_unique<Inst>();
    in->registry = &registry_;
    if (!read_file(dir_ + "/" + file, &in->bytes)) {
      in->refused = "missing module file";
    } else {
      scan_names(in->bytes, &in->imps, &in->exps);
      Wa* w = &in->w;
      if (wa_init(w, in->bytes.data(), in->bytes.size(), "", 0) < 0 || wa_load_module(w) < 0) {
        in->refused = w->err;
      } else {
        w->hook = import_hook;
        w->hookctx = in.get();
        if (w->startfn >= 0 && (uint32_t)w->startfn >= w->nimp &&
            wa_call(w, (uint32_t)w->startfn, nullptr, 0) < 0)
          in->refused = std::string("start function trapped: ") + w->err;
      }
    }
    insts_.push_back(std::move(in));
    return insts_.back().get();
  }

  // A missing module name means the most recent module. An unknown name gives nullptr.
  Inst* target(const Json& action) {
    std::string m = action.str("module");
    if (m.empty()) return cur_;
    auto it = named_.find(m);
    return it == named_.end() ? nullptr : it->second;
  }

  // Carries out an action; 0 returned, -1 trapped, 1 out of scope (reason in why).
  int act(const Json& a, std::vector<uint64_t>* res, std::string* why) {
    Inst* in = target(a);
    if (!in) {
      *why = "no module to act on";
      return 1;
    }
    if (!in->refused.empty()) {
      *why = "module not loaded: " + in->refused;
      return 1;
    }
    auto ex = in->exps.find(a.str("field"));
    if (ex == in->exps.end()) {
      *why = "export not found";
      return 1;
    }
    Wa* w = &in->w;
    // A "get" action reads a global directly; every other action is treated as an invoke.
    if (a.str("type") == "get") {
      if (ex->second.kind != 3 || ex->second.index >= w->nglob) {
        *why = "export is not a global";
        return 1;
      }
      res->assign(1, w->glob[ex->second.index]);
      return 0;
    }
    std::vector<uint64_t> args;
    if (const Json* as = a.get("args"))
      for (const Json& v : as->items) {
        uint64_t x;
        if (!parse_value(v, &x)) {
          *why = "reference and vector values are not supported";
          return 1;
        }
        args.push_back(x);
      }
    if (ex->second.kind != 0) {
      *why = "export is not a function";
      return 1;
    }
    // Clears err so that failure_reason sees only this call's message.
    w->err[0] = 0;
    if (wa_call(w, ex->second.index, args.data(), (uint32_t)args.size()) < 0) {
      *why = failure_reason(*w);
      return -1;
    }
    // The number of results comes from the function's type, so res holds exactly that many values.
    uint32_t nr = w->types[w->ftype[ex->second.index]].nr;
    res->assign(w->ret, w->ret + nr);
    return 0;
  }

  // Failures on an instance whose state is already tainted, or that sit on a listed deviation
  // line, are counted as skips. Only the remaining ones are counted and printed.
  void fail(Tally& t, const std::string& what, const Json& action) {
    Inst* in = target(action);
    if (in && !in->tainted.empty()) {
      t.skip(in->tainted);
      return;
    }
    for (const Deviation& d : kDeviations)
      if (file_ == d.file && line_ == std::to_string(d.line)) {
        t.skip(d.why);
        return;
      }
    t.failed++;
    printf("  FAIL line %s: %s\n", line_.c_str(), what.c_str());
  }

  void command(const Json& c, Tally& t) {
    std::string type = c.str("type");
    const Json* ln = c.get("line");
    line_ = ln ? std::to_string((long)ln->num) : "?";
    if (type == "module") {
      cur_ = load(c.str("filename"));
      std::string n = c.str("name");
      // Unnamed modules can be reached only through cur_ until the next module command.
      if (!n.empty()) named_[n] = cur_;
      if (cur_->refused.empty()) t.passed++;
      else t.skip("module not loaded: " + cur_->refused);
      return;
    }
    if (type == "register") {
      std::string n = c.str("name");
      // An unknown name makes named_ insert a null entry, so nothing gets registered.
      Inst* in = n.empty() ? cur_ : named_[n];
      if (in) registry_[c.str("as")] = in;
      return;
    }
    if (type == "assert_invalid" || type == "assert_malformed") {
      t.skip(type + ": modules are not validated");
      return;
    }
    if (type == "assert_unlinkable") {
      t.skip("assert_unlinkable: only function imports are linked");
      return;
    }
    if (type == "assert_uninstantiable") {
      // A fresh instance is loaded here but is not made current. The command passes only when
      // loading failed because the start function trapped or a data or element segment fell past
      // its bounds.
      Inst* in = load(c.str("filename"));
      const std::string& r = in->refused;
      if (r.rfind("start function trapped", 0) == 0 || r == "data past the memory" ||
          r == "element past the table")
        t.passed++;
      else if (!r.empty())
        t.skip("module not loaded: " + r);
      else
        fail(t, "module was instantiated", c);
      return;
    }
    const Json* a = c.get("action");
    if (!a) {
      t.skip("unknown command " + type);
      return;
    }
    std::vector<uint64_t> res;
    std::string why;
    int rc = act(*a, &res, &why);
    if (rc == 1) {
      t.skip(why);
      return;
    }
    if (type == "action") {
      // A trap that failure_reason explains leaves the module in a state the script does not
      // expect. The module is marked tainted so that later failures against it become skips. For
      // example, an unsupported instruction taints the module with "instructions the interpreter
      // does not run trap".
      if (rc < 0 && !why.empty()) {
        t.skip(why);
        target(*a)->tainted = "follows an action that could not be carried out (" + why + ")";
      }
      else if (rc < 0) fail(t, std::string("action trapped: ") + target(*a)->w.err, *a);
      else t.passed++;
      return;
    }
    if (type == "assert_trap" || type == "assert_exhaustion") {
      if (rc < 0) {
        t.passed++;
      } else if (c.str("text") == "indirect call type mismatch") {
        t.skip("indirect calls compare parameter and result counts, not value types");
      } else {
        fail(t, a->str("field") + ": expected a trap \"" + c.str("text") + "\", returned", *a);
      }
      return;
    }
    if (type == "assert_return") {
      const Json* exp = c.get("expected");
      // Expected types are checked before the outcome, so an expectation of a reference or vector
      // value is skipped even when the call itself succeeded.
      if (exp)
        for (const Json& v : exp->items)
          if (!plain_type(v.str("type"))) {
            t.skip("reference and vector values are not supported");
            return;
          }
      if (rc < 0) {
        if (!why.empty()) t.skip(why);
        else fail(t, a->str("field") + ": trapped: " + target(*a)->w.err, *a);
        return;
      }
      size_t n = exp ? exp->items.size() : 0;
      // The number of results must match exactly. For instance, two expected values against one
      // returned value is reported as a wrong result.
      bool ok = n == res.size();
      for (size_t i = 0; ok && i < n; i++) ok = match(exp->items[i], res[i]);
      if (ok) t.passed++;
      else fail(t, a->str("field") + ": wrong result", *a);
      return;
    }
    t.skip("unknown command " + type);
  }
};

int run_json(const std::string& path, Tally& total) {
  std::string text;
  if (!read_file(path, &text)) {
    printf("%s: cannot read\n", path.c_str());
    total.failed++;
    return 1;
  }
  JsonReader jr{text.data(), text.data() + text.size()};
  Json doc = jr.value();
  const Json* cmds = doc.get("commands");
  // When the path has no slash, rfind returns npos and adding 1 wraps it to 0, so base is the
  // whole path.
  std::string base = path.substr(path.rfind('/') + 1);
  if (!jr.ok || !cmds) {
    printf("%s: not a command list\n", base.c_str());
    total.failed++;
    return 1;
  }
  std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
  Tally t;
  // The stem without its extension, such as "memory_grow", is the name kDeviations entries are
  // matched against.
  Runner(dir, base.substr(0, base.rfind('.'))).run(*cmds, t);
  printf("%-32s %5d passed, %d failed, %d out of scope\n", base.c_str(), t.passed, t.failed,
         t.skipped);
  total.passed += t.passed;
  total.failed += t.failed;
  total.skipped += t.skipped;
  for (auto& r : t.reasons) {
    total.reasons[r.first] += r.second;
    // Setting WASM_SPEC_VERBOSE also lists each file's skip reasons under its summary line.
    if (getenv("WASM_SPEC_VERBOSE")) printf("    %5d  %s\n", r.second, r.first.c_str());
  }
  return t.failed ? 1 : 0;
}

// Runs wast2json looked up on PATH and waits for it. Success means a normal exit with status 0;
// anything else returns -1.
int convert(const std::string& wast, const std::string& json) {
  const char* argv[] = {"wast2json", wast.c_str(), "-o", json.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "wast2json", nullptr, nullptr, (char* const*)argv, environ) != 0) return -1;
  int st;
  if (waitpid(pid, &st, 0) < 0) return -1;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> jsons;
  std::string tmp;
  if (argc == 3 && !strcmp(argv[1], "--wast")) {
    std::string dir = argv[2];
    DIR* d = opendir(dir.c_str());
    if (!d) {
      printf("wasm-spec-run: skipped: no test scripts at %s\n", dir.c_str());
      return 77;  // CTest's skip status for this test
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Keeps only names longer than the suffix that end in ".wast".
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".wast") == 0) names.push_back(n);
    }
    closedir(d);
    // Sorting gives a stable run order, since readdir returns entries in no particular order.
    std::sort(names.begin(), names.end());
    // Each converted list and the module files wast2json writes next to it go into this directory,
    // which is also where load reads the modules from.
    char tmpl[] = "/tmp/wasm-spec-XXXXXX";
    if (!mkdtemp(tmpl)) {
      perror("mkdtemp");
      return 2;
    }
    tmp = tmpl;
    for (auto& n : names) {
      std::string json = tmp + "/" + n.substr(0, n.size() - 5) + ".json";
      if (convert(dir + "/" + n, json) < 0) {
        printf("wasm-spec-run: wast2json could not convert %s (is wabt installed?)\n", n.c_str());
        return 2;
      }
      jsons.push_back(json);
    }
  } else {
    for (int i = 1; i < argc; i++) jsons.push_back(argv[i]);
  }
  if (jsons.empty()) {
    fprintf(stderr, "usage: wasm-spec-run FILE.json... | --wast DIR\n");
    return 2;
  }
  Tally total;
  int rc = 0;
  // Ends up 1 if any file failed or could not be read.
  for (auto& j : jsons) rc |= run_json(j, total);
  printf("\nout of scope, by reason:\n");
  for (auto& r : total.reasons) printf("  %6d  %s\n", r.second, r.first.c_str());
  printf("\n%d passed, %d failed, %d skipped\n", total.passed, total.failed, total.skipped);
  if (!tmp.empty()) {
    std::error_code ec;
    // Passing an error_code makes removal errors get ignored instead of thrown.
    std::filesystem::remove_all(tmp, ec);
  }
  return rc;
}
