// Tests of the loader's refusals, the interpreter's slicing and limits, and the host functions and
// folder. Modules are assembled byte by byte so that malformed ones can be made too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wa.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes leb(uint64_t v) {
  Bytes b;
  do {
    uint8_t c = v & 0x7F;
    v >>= 7;
    b.push_back(c | (v ? 0x80 : 0));
  } while (v);
  return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes str(const std::string& s) { return leb(s.size()) + Bytes(s.begin(), s.end()); }
Bytes sec(uint8_t id, const Bytes& body) { return Bytes{id} + leb(body.size()) + body; }
Bytes vec(uint32_t n, const Bytes& items) { return leb(n) + items; }
const Bytes kHead = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00};

// A body: no locals, the given instructions and the final end.
Bytes body(const Bytes& code) {
  Bytes b = Bytes{0x00} + code + Bytes{0x0B};
  return leb(b.size()) + b;
}

// A command module: type 0 is () -> (), type 1 is (i32...) -> i32 as needed by imports; each
// import is a WASI function of type idx; one defined function (type 0) exported as _start.
struct Imp {
  std::string mod, field;
  uint32_t type;
};
Bytes command(const Bytes& code, const std::vector<Imp>& imps = {}, uint32_t mem_pages = 1,
              const Bytes& extra_after_exports = {}) {
  Bytes types = vec(5, Bytes{0x60, 0, 0} +                               // 0: () -> ()
                           Bytes{0x60, 1, 0x7F, 1, 0x7F} +               // 1: (i32) -> i32
                           Bytes{0x60, 2, 0x7F, 0x7F, 1, 0x7F} +         // 2: (i32 i32) -> i32
                           Bytes{0x60, 3, 0x7F, 0x7F, 0x7F, 1, 0x7F} +   // 3: (i32 x3) -> i32
                           Bytes{0x60, 4, 0x7F, 0x7F, 0x7F, 0x7F, 1, 0x7F});  // 4: (i32 x4) -> i32
  Bytes m = kHead + sec(1, types);
  if (!imps.empty()) {
    Bytes items;
    for (auto& i : imps) items = items + str(i.mod) + str(i.field) + Bytes{0} + leb(i.type);
    m = m + sec(2, vec(imps.size(), items));
  }
  m = m + sec(3, vec(1, {0}));
  if (mem_pages) m = m + sec(5, vec(1, Bytes{0} + leb(mem_pages)));
  m = m + sec(7, vec(1, str("_start") + Bytes{0} + leb(imps.size())));
  m = m + extra_after_exports;
  return m + sec(10, vec(1, body(code)));
}

Bytes i32c(int32_t v) {
  // signed LEB128
  Bytes b;
  int64_t x = v;
  for (;;) {
    uint8_t c = x & 0x7F;
    x >>= 7;
    bool done = (x == 0 && !(c & 0x40)) || (x == -1 && (c & 0x40));
    b.push_back(c | (done ? 0 : 0x80));
    if (done) break;
  }
  return Bytes{0x41} + b;
}

struct Inst {
  Wa w{};
  explicit Inst(const Bytes& m, const std::string& input = "") {
    EXPECT_EQ(wa_init(&w, m.data(), m.size(), input.data(), input.size()), 0);
  }
  ~Inst() { wa_free(&w); }
  int load() { return wa_load(&w); }
  std::string out() const { return std::string((const char*)w.out, w.outn); }
};

std::string load_error(const Bytes& m) {
  Inst in(m);
  return in.load() == 0 ? "" : in.w.err;
}

TEST(WaLoad, Refusals) {
  Bytes nop_body = body({});
  Bytes types0 = sec(1, vec(1, {0x60, 0, 0}));
  Bytes func1 = sec(3, vec(1, {0}));
  Bytes exp_start = sec(7, vec(1, str("_start") + Bytes{0, 0}));
  Bytes code1 = sec(10, vec(1, nop_body));
  auto params = [](int n) { return sec(1, vec(1, Bytes{0x60} + leb(n) + Bytes(n, 0x7F) + Bytes{0})); };
  auto results = [](int n) { return sec(1, vec(1, Bytes{0x60, 0} + leb(n) + Bytes(n, 0x7F))); };
  auto locals = [&](uint32_t a, uint32_t b) {
    Bytes bd = Bytes{2} + leb(a) + Bytes{0x7F} + leb(b) + Bytes{0x7E} + Bytes{0x0B};
    return kHead + types0 + func1 + exp_start + sec(10, vec(1, leb(bd.size()) + bd));
  };
  auto memory = [&](const Bytes& limits) { return kHead + types0 + func1 + sec(5, vec(1, limits)) + exp_start + code1; };
  struct Case {
    const char* what;
    Bytes module;
    const char* err;
  } cases[] = {
      {"garbage", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, "not a WebAssembly module"},
      {"short", Bytes{0, 0x61, 0x73}, "not a WebAssembly module"},
      {"version 2", Bytes{0, 0x61, 0x73, 0x6D, 2, 0, 0, 0}, "not a WebAssembly module"},
      {"header only", kHead, "no _start or main export"},
      {"section past the end", kHead + Bytes{1, 5, 0}, "section past the end"},
      {"bad section size", kHead + Bytes{1, 0x80}, "bad section"},
      {"custom sections skipped", kHead + sec(0, str("x") + Bytes{1, 2}) + types0 + func1 + exp_start + code1, ""},
      {"64 params", kHead + params(64), "no _start or main export"},
      {"65 params", kHead + params(65), "too many parameters"},
      {"8 results", kHead + results(8), "no _start or main export"},
      {"9 results", kHead + results(9), "too many results"},
      {"4096 locals", locals(4000, 96), ""},
      {"4097 locals", locals(4000, 97), "too many locals"},
      {"256 pages", memory({0, 0x80, 0x02}), ""},
      {"257 pages", memory({0, 0x81, 0x02}), "memory too big"},
      {"global.get init", kHead + sec(6, vec(1, Bytes{0x7F, 0, 0x23, 0, 0x0B})), "unsupported init expression"},
      {"table import", kHead + sec(2, vec(1, str("m") + str("t") + Bytes{1, 0x70, 0, 0})), "only function imports are supported"},
      {"main is an import", kHead + types0 + sec(2, vec(1, str("m") + str("f") + Bytes{0, 0})) + func1 +
                                sec(7, vec(1, str("main") + Bytes{0, 0})) + code1, "bad entry"},
      {"element into an empty table", kHead + types0 + func1 + sec(4, vec(1, {0x70, 0, 0})) + exp_start +
                                          sec(9, vec(1, Bytes{0} + i32c(0) + Bytes{0x0B} + vec(1, {0}))) + code1,
       "element past the table"},
      {"no code", kHead + types0 + func1 + exp_start, "functions without code"},
      {"code after the final end", kHead + types0 + func1 + exp_start + sec(10, vec(1, Bytes{3, 0, 0x0B, 0x01})), "code after the final end"},
      {"no final end", kHead + types0 + func1 + exp_start + sec(10, vec(1, Bytes{2, 0, 0x01})), "function has no end"},
      {"else outside a block", kHead + types0 + func1 + exp_start + sec(10, vec(1, body({0x05}))), "else outside a block"},
      // Sections out of their order, or repeated, are refused rather than read twice.
      {"repeated types", kHead + types0 + types0, "section out of order"},
      {"imports after functions", kHead + types0 + func1 + sec(2, vec(0, {})), "section out of order"},
      {"two code sections", kHead + types0 + func1 + exp_start + code1 + code1, "section out of order"},
      // The data count section is skipped wherever it stands, however often.
      {"data count first", kHead + sec(12, leb(0)) + types0 + func1 + exp_start + code1, ""},
      {"data count after the code", kHead + types0 + func1 + exp_start + code1 + sec(12, leb(1)), ""},
      {"data count repeated", kHead + types0 + sec(12, leb(0)) + func1 + sec(12, leb(0)) + exp_start +
                                  sec(12, leb(0)) + code1 + sec(12, leb(7)), ""},
      {"data count of garbage", kHead + types0 + func1 + exp_start + sec(12, Bytes{0xFF, 0xFF}) + code1, ""},
      // A start index must name a function.
      {"start past the functions", kHead + types0 + func1 + exp_start + sec(8, leb(1)) + code1, "bad start function"},
      // Offsets are summed in 64 bits: a huge offset cannot wrap back inside the memory.
      {"data offset wraps", kHead + types0 + func1 + sec(5, vec(1, {0, 1})) + exp_start + code1 +
                                sec(11, vec(1, Bytes{0, 0x42} + Bytes{0x7F, 0x0B} + vec(2, {1, 2}))),
       "data past the memory"},
      {"data ends at the memory's end", kHead + types0 + func1 + sec(5, vec(1, {0, 1})) + exp_start + code1 +
                                            sec(11, vec(1, Bytes{0} + i32c(65534) + Bytes{0x0B} + vec(2, {1, 2}))),
       ""},
      {"data one past", kHead + types0 + func1 + sec(5, vec(1, {0, 1})) + exp_start + code1 +
                            sec(11, vec(1, Bytes{0} + i32c(65535) + Bytes{0x0B} + vec(2, {1, 2}))),
       "data past the memory"},
      {"data without memory", kHead + types0 + func1 + exp_start + code1 + sec(11, vec(1, {1, 0})), "data without memory"},
  };
  for (auto& c : cases) EXPECT_EQ(load_error(c.module), c.err) << c.what;
}

TEST(WaLoad, EntryAndLimits) {
  // _start beats main in either order; a declared maximum above 256 pages is held to 256.
  Bytes types0 = sec(1, vec(1, {0x60, 0, 0}));
  Bytes two = sec(3, vec(2, {0, 0}));
  Bytes code2 = sec(10, vec(2, body({}) + body({})));
  for (bool start_first : {true, false}) {
    Bytes ex = start_first ? str("_start") + Bytes{0, 1} + str("main") + Bytes{0, 0}
                           : str("main") + Bytes{0, 0} + str("_start") + Bytes{0, 1};
    Inst in(kHead + types0 + two + sec(5, vec(1, {1, 1, 0x88, 0x07})) + sec(7, vec(2, ex)) + code2);
    ASSERT_EQ(in.load(), 0) << in.w.err;
    EXPECT_EQ(in.w.entry, 1);
    EXPECT_EQ(in.w.maxpages, 256u);
    EXPECT_EQ(in.w.startfn, -1);
  }
}

TEST(WaLoad, FirstErrorWinsAndIsCut) {
  Wa w{};
  std::string longer(200, 'x');
  EXPECT_EQ(wa_fail(&w, longer.c_str()), -1);
  EXPECT_EQ(strlen(w.err), 95u);
  wa_fail(&w, "later");
  EXPECT_EQ(w.err[0], 'x');
}

int run_all(Inst& in, uint64_t slice = 1000000) {
  int rc;
  while ((rc = wa_step(&in.w, slice)) == 1) {
  }
  return rc;
}

TEST(WaRun, SlicesCountInstructions) {
  // A module without a start function: the entry runs, exactly one instruction per slice of 1.
  Inst in(command({0x01, 0x01, 0x01}));
  ASSERT_EQ(in.load(), 0) << in.w.err;
  EXPECT_EQ(in.w.startfn, -1);
  for (int i = 1; i <= 3; i++) {
    EXPECT_EQ(wa_step(&in.w, 1), 1);
    EXPECT_EQ(in.w.steps, (uint64_t)i);
  }
  EXPECT_EQ(wa_step(&in.w, 1), 0);  // the final end
  EXPECT_EQ(in.w.steps, 4u);
  EXPECT_EQ(wa_step(&in.w, 1), 0);
  EXPECT_EQ(in.w.steps, 4u);
}

TEST(WaRun, Traps) {
  // Each body runs as the entry; the text is the trap's.
  Bytes loop_forever = {0x03, 0x40, 0x0C, 0x00, 0x0B};
  struct Case {
    const char* what;
    Bytes code;
    const char* err;
  } cases[] = {
      {"unreachable", {0x00}, "unreachable executed"},
      {"div by zero", i32c(1) + i32c(0) + Bytes{0x6D, 0x1A}, "integer divide by zero"},
      {"div overflow", i32c(INT32_MIN) + i32c(-1) + Bytes{0x6D, 0x1A}, "integer overflow"},
      {"load past the end", i32c(65533) + Bytes{0x28, 2, 0, 0x1A}, "memory access out of bounds"},
      {"load at the end", i32c(65532) + Bytes{0x28, 2, 0, 0x1A}, ""},
      {"offset sums in 64 bits", i32c(-1) + Bytes{0x28, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x1A}, "memory access out of bounds"},
      {"branch to a missing label", {0x0C, 0x01}, "branch to a missing label"},
      {"branch to the function", {0x0C, 0x00, 0x00}, ""},
      {"endless recursion", {0x10, 0x00}, "call stack exhausted"},
      {"underflow", {0x1A}, "stack underflow"},
      {"bad local", {0x20, 0x00, 0x1A}, "bad local"},
      {"table instruction", {0x25, 0x00}, "unsupported instruction"},
      {"prefixed", {0xFC, 0x08, 0, 0}, "unsupported instruction (0xFC)"},
      {"grow past 256 pages", i32c(256) + Bytes{0x40, 0} + i32c(-1) + Bytes{0x47, 0x04, 0x40, 0x00, 0x0B}, ""},
      {"out of steps", loop_forever, "ran out of steps"},
  };
  for (auto& c : cases) {
    Inst in(command(c.code));
    ASSERT_EQ(in.load(), 0) << c.what << ": " << in.w.err;
    in.w.maxsteps = 100000;
    int rc = run_all(in);
    EXPECT_EQ(rc, c.err[0] ? -1 : 0) << c.what;
    EXPECT_STREQ(in.w.err, c.err) << c.what;
    EXPECT_EQ(wa_step(&in.w, 10), rc) << c.what;  // a finished instance answers the same again
  }
}

TEST(WaRun, RoundingKeepsANaNsSignAndPayload) {
  // ceil, floor, trunc and nearest of a NaN give back its sign and payload with the quiet bit set:
  // a quiet NaN unchanged, a signalling one quieted (the core test scripts ask for an arithmetic
  // NaN). Ordinary values still round. The result is stored at address 0 and read back.
  auto le = [](uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; i++) b.push_back((uint8_t)(v >> (8 * i)));
    return b;
  };
  // Each case: the operand's width in bytes, its const opcode, the first rounding opcode (ceil;
  // floor, trunc and nearest follow), the store opcode and its alignment, and NaNs with the
  // answers they must give.
  struct Width {
    int n;
    uint8_t cnst, ceil, store, align;
    std::vector<std::pair<uint64_t, uint64_t>> nans;
  } widths[] = {
      {4, 0x43, 0x8D, 0x38, 2, {{0x7F800001u, 0x7FC00001u}, {0xFFA00123u, 0xFFE00123u}, {0xFFC00123u, 0xFFC00123u}}},
      {8, 0x44, 0x9B, 0x39, 3, {{0x7FF0000000000001ull, 0x7FF8000000000001ull},
                                {0xFFF4000000000123ull, 0xFFFC000000000123ull},
                                {0x7FF8000000000123ull, 0x7FF8000000000123ull}}},
  };
  for (const Width& wd : widths) {
    for (uint8_t op = 0; op < 4; op++) {
      for (auto [v, want] : wd.nans) {
        Inst in(command(i32c(0) + Bytes{wd.cnst} + le(v, wd.n) +
                        Bytes{(uint8_t)(wd.ceil + op), wd.store, wd.align, 0}));
        ASSERT_EQ(in.load(), 0) << in.w.err;
        ASSERT_EQ(run_all(in), 0) << in.w.err;
        uint64_t got = 0;
        memcpy(&got, in.w.mem, wd.n);
        EXPECT_EQ(got, want) << "op 0x" << std::hex << wd.ceil + op << " of 0x" << v;
      }
    }
  }
  // nearest(2.5) is 2 and floor(-0.5) is -1, in both widths.
  Inst in(command(i32c(0) + Bytes{0x44} + le(0x4004000000000000ull, 8) + Bytes{0x9E, 0x39, 3, 0} +
                  i32c(8) + Bytes{0x43} + le(0xBF000000u, 4) + Bytes{0x8E, 0x38, 2, 0}));
  ASSERT_EQ(in.load(), 0) << in.w.err;
  ASSERT_EQ(run_all(in), 0) << in.w.err;
  uint64_t d;
  uint32_t f;
  memcpy(&d, in.w.mem, 8);
  memcpy(&f, in.w.mem + 8, 4);
  EXPECT_EQ(d, 0x4000000000000000ull);
  EXPECT_EQ(f, 0xBF800000u);
}

TEST(WaRun, BrTableTargetsAreDecodedOnceAtLoad) {
  // block { block { br_table [0 1] default 1 on the index } unreachable }: index 0 reaches the
  // unreachable, every other index leaves both blocks. The run then writes over the target bytes
  // of its own module copy: a run that decoded them again would now take depth 0 everywhere.
  struct Case {
    int32_t index;
    const char* err;
  } cases[] = {{0, "unreachable executed"}, {1, ""}, {2, ""}, {-1, ""}};
  for (auto& c : cases) {
    Bytes code = Bytes{0x02, 0x40, 0x02, 0x40} + i32c(c.index) + Bytes{0x0E, 2, 0, 1, 1, 0x0B, 0x00, 0x0B};
    Inst in(command(code));
    ASSERT_EQ(in.load(), 0) << in.w.err;
    Bytes targets = {0x0E, 2, 0, 1, 1};
    uint8_t* at = std::search(in.w.modcopy, in.w.modcopy + in.w.n, targets.begin(), targets.end());
    ASSERT_NE(at, in.w.modcopy + in.w.n);
    if (c.index != 0) memset(at + 2, 0, 3);
    EXPECT_EQ(run_all(in), c.err[0] ? -1 : 0) << c.index;
    EXPECT_STREQ(in.w.err, c.err) << c.index;
  }
}

TEST(WaRun, StartFunctionExitEndsTheProgram) {
  // Function 1 (start) calls proc_exit(7); the entry (function 2) would trap.
  Bytes types = sec(1, vec(2, Bytes{0x60, 0, 0} + Bytes{0x60, 1, 0x7F, 0}));
  Bytes m = kHead + types + sec(2, vec(1, str("wasi_snapshot_preview1") + str("proc_exit") + Bytes{0, 1})) +
            sec(3, vec(2, {0, 0})) + sec(7, vec(1, str("_start") + Bytes{0, 2})) + sec(8, leb(1)) +
            sec(10, vec(2, body(i32c(7) + Bytes{0x10, 0}) + body({0x00})));
  Inst in(m);
  ASSERT_EQ(in.load(), 0) << in.w.err;
  EXPECT_EQ(run_all(in), 0);
  EXPECT_EQ(in.w.exitcode, 7);
  EXPECT_EQ(in.w.err[0], 0);
}

TEST(WaRun, UnknownImportsAnswerNotImplemented) {
  // Another module's function and a system-interface name outside the table both load, and each
  // call answers 52; the sum of the two answers becomes the exit code.
  std::vector<Imp> imps = {{"env", "foo", 1},
                           {"wasi_snapshot_preview1", "sock_accept", 2},
                           {"wasi_snapshot_preview1", "proc_exit", 1}};
  Bytes code = i32c(0) + Bytes{0x10, 0} + i32c(0) + i32c(0) + Bytes{0x10, 1} + Bytes{0x6A} +
               Bytes{0x10, 2, 0x1A};
  Inst in(command(code, imps));
  ASSERT_EQ(in.load(), 0) << in.w.err;
  EXPECT_EQ(run_all(in), 0);
  EXPECT_EQ(in.w.exitcode, 104);
}

TEST(WaRun, WaitEventPausesUntilAnEventIsQueued) {
  // win_open(20, 5); r = wait_event(64); r = wait_event... ; exit with the key code read.
  std::vector<Imp> imps = {{"vextral", "win_open", 2},
                           {"vextral", "wait_event", 1},
                           {"wasi_snapshot_preview1", "proc_exit", 1}};
  Bytes code = i32c(20) + i32c(5) + Bytes{0x10, 0, 0x1A} +
               Bytes{0x03, 0x40} + i32c(64) + Bytes{0x10, 1, 0x45, 0x0D, 0, 0x0B} +  // loop until 1
               i32c(68) + Bytes{0x28, 2, 0} + Bytes{0x10, 2, 0x1A};
  Inst in(command(code, imps));
  ASSERT_EQ(in.load(), 0) << in.w.err;
  EXPECT_EQ(wa_step(&in.w, 1000), 2);
  EXPECT_EQ(in.w.ui_open, 1);
  EXPECT_EQ(wa_step(&in.w, 1000), 2);  // still nothing queued
  uint32_t ev[4] = {1, 42, 0, 0};
  memcpy(in.w.ev[0], ev, sizeof ev);
  in.w.ev_n = 1;
  EXPECT_EQ(wa_step(&in.w, 1000), 0);
  EXPECT_EQ(in.w.exitcode, 42);
}

// Host functions called directly on an instance with one page of memory.
struct WaHost : ::testing::Test {
  Wa w{};
  void SetUp() override {
    w.mem = (uint8_t*)calloc(WA_PAGE + 1, 1);
    w.pages = 1;
    w.rnd = WA_RND_SEED;
  }
  void TearDown() override { wa_free(&w); }
  uint32_t call(uint32_t id, std::vector<uint64_t> a) {
    a.resize(WA_MAXPARAMS);
    return wa_host(&w, id, a.data());
  }
  uint32_t put(uint32_t at, const std::string& s) {
    memcpy(w.mem + at, s.data(), s.size());
    return (uint32_t)s.size();
  }
  uint32_t u32(uint32_t at) { uint32_t v; memcpy(&v, w.mem + at, 4); return v; }
  uint64_t u64(uint32_t at) { uint64_t v; memcpy(&v, w.mem + at, 8); return v; }
  void iov(uint32_t at, uint32_t base, uint32_t len) {
    memcpy(w.mem + at, &base, 4);
    memcpy(w.mem + at + 4, &len, 4);
  }
  // path_open of name with oflags and rights; the descriptor or the error number + 1000.
  uint32_t open(const std::string& name, uint32_t oflags = 0, uint64_t rights = 64, uint32_t fdflags = 0) {
    uint32_t n = put(1000, name);
    uint32_t e = call(21, {3, 0, 1000, n, oflags, rights, 0, fdflags, 900});
    return e ? 1000 + e : u32(900);
  }
  uint32_t write(uint32_t fd, const std::string& s) {
    uint32_t n = put(2000, s);
    iov(100, 2000, n);
    return call(1, {fd, 100, 1, 104});
  }
  std::string read(uint32_t fd, uint32_t len) {
    iov(100, 3000, len);
    EXPECT_EQ(call(2, {fd, 100, 1, 104}), 0u);
    return std::string((char*)w.mem + 3000, u32(104));
  }
};

TEST_F(WaHost, ClockAndRandomAreFixed) {
  EXPECT_EQ(call(8, {0, 0, 16}), 0u);
  EXPECT_EQ(u64(16), 1000u);
  EXPECT_EQ(call(8, {0, 0, 16}), 0u);
  EXPECT_EQ(u64(16), 2000u);
  EXPECT_EQ(call(9, {32, 4}), 0u);
  EXPECT_EQ(Bytes(w.mem + 32, w.mem + 36), (Bytes{173, 118, 54, 116}));
  EXPECT_EQ(call(9, {65535, 2}), (uint32_t)WE_FAULT);
}

TEST_F(WaHost, OutputIsCollectedUpToItsLimit) {
  free(w.mem);
  w.pages = 33;
  w.mem = (uint8_t*)calloc((uint64_t)w.pages * WA_PAGE + 1, 1);
  iov(100, 4096, 2097152);
  EXPECT_EQ(call(1, {1, 100, 1, 104}), 0u);
  EXPECT_EQ(u32(104), 2097152u);
  EXPECT_EQ(w.outn, WA_OUTMAX);
  EXPECT_EQ(call(1, {0, 100, 1, 104}), (uint32_t)WE_BADF);  // not writable
}

TEST_F(WaHost, PathsAndOpening) {
  ASSERT_EQ(wa_putfile(&w, "a.txt", "hello", 5), 0);
  for (const char* name : {"a.txt", "./a.txt", "/a.txt", "././/a.txt"}) {
    uint32_t fd = open(name);
    ASSERT_LT(fd, 1000u) << name;
    EXPECT_EQ(read(fd, 100), "hello");
    EXPECT_EQ(call(10, {fd}), 0u);
  }
  EXPECT_EQ(open("d/a.txt"), 1000u + WE_NOENT);
  EXPECT_EQ(open(std::string(61, 'n'), 1), 1000u + WE_INVAL);
  EXPECT_EQ(open("."), 3u);
  EXPECT_EQ(open(".", 1), 1000u + WE_ISDIR);
  EXPECT_EQ(open("a.txt", 1 | 4), 1000u + WE_EXIST);
  EXPECT_EQ(open("new.txt"), 1000u + WE_NOENT);
  for (int i = 0; i < 16; i++) EXPECT_EQ(open("a.txt"), 4u + i);
  EXPECT_EQ(open("a.txt"), 1000u + WE_MFILE);
  // A refused open changes nothing: no file made, none emptied.
  EXPECT_EQ(open("fresh.txt", 1), 1000u + WE_MFILE);
  EXPECT_EQ(open("a.txt", 8), 1000u + WE_MFILE);
  EXPECT_EQ(w.nfiles, 1u);
  EXPECT_EQ(w.files[0].n, 5u);
  EXPECT_EQ(call(28, {3, 1000, 1}), (uint32_t)WE_NOTSUP);
}

TEST_F(WaHost, SeekLimitsAndGrowth) {
  uint32_t fd = open("f", 1);
  ASSERT_LT(fd, 1000u);
  EXPECT_EQ(call(12, {fd, 4194304, 0, 16}), 0u);
  EXPECT_EQ(call(12, {fd, 1, 1, 16}), (uint32_t)WE_INVAL);
  EXPECT_EQ(call(12, {fd, (uint64_t)-1, 0, 16}), (uint32_t)WE_INVAL);
  EXPECT_EQ(call(12, {2, 0, 0, 16}), (uint32_t)WE_SPIPE);
  EXPECT_EQ(write(fd, "x"), (uint32_t)WE_FBIG);  // past 4 MiB
  EXPECT_EQ(call(12, {fd, 10, 0, 16}), 0u);
  EXPECT_EQ(write(fd, "abc"), 0u);
  EXPECT_EQ(w.files[0].n, 13u);
  EXPECT_EQ(w.totalbytes, 13u);
  EXPECT_EQ(Bytes(w.files[0].data, w.files[0].data + 10), Bytes(10, 0));
}

TEST_F(WaHost, UnlinkRenameAndChanges) {
  ASSERT_EQ(wa_putfile(&w, "keep", "k", 1), 0);
  ASSERT_EQ(wa_putfile(&w, "old", "o", 1), 0);
  ASSERT_EQ(wa_putfile(&w, "dst", "dd", 2), 0);
  EXPECT_EQ(wa_changed(&w, 0), -1);  // handed in and untouched: no change
  uint32_t fd = open("old");
  uint32_t n = put(1000, "old");
  EXPECT_EQ(call(23, {3, 1000, n}), 0u);
  EXPECT_EQ(call(2, {fd, 100, 1, 104}), (uint32_t)WE_BADF);
  // Made again: the same entry, rewritten.
  uint32_t again = open("old", 1);
  EXPECT_EQ(write(again, "new"), 0u);
  EXPECT_EQ(w.nfiles, 3u);
  // Renamed onto an existing name: its bytes replaced; onto itself: nothing changes.
  put(1000, "old");
  put(1100, "dst");
  EXPECT_EQ(call(24, {3, 1000, 3, 3, 1100, 3}), 0u);
  EXPECT_EQ(call(24, {3, 1100, 3, 3, 1100, 3}), 0u);
  EXPECT_EQ(std::string((char*)w.files[2].data, w.files[2].n), "new");
  EXPECT_EQ(w.totalbytes, 4u);
  // Changes in folder order: "old" is a handed-in file now gone, "dst" was written.
  EXPECT_EQ(wa_changed(&w, 0), 1);
  EXPECT_TRUE(w.files[1].gone);
  EXPECT_EQ(wa_changed(&w, 1), 2);
  EXPECT_EQ(wa_changed(&w, 2), -1);
}

TEST_F(WaHost, PutfileAddsAnEntryPerCall) {
  // A name handed in twice makes two entries: the program finds the first, and both count
  // toward the folder's bytes and its 64 entries.
  ASSERT_EQ(wa_putfile(&w, "same", "first", 5), 0);
  ASSERT_EQ(wa_putfile(&w, "same", "second!", 7), 0);
  EXPECT_EQ(w.nfiles, 2u);
  EXPECT_EQ(w.totalbytes, 12u);
  EXPECT_EQ(read(open("same"), 100), "first");
  for (int i = 2; i < 64; i++) EXPECT_EQ(wa_putfile(&w, "same", "", 0), 0) << i;
  EXPECT_EQ(wa_putfile(&w, "other", "", 0), -1);  // a 65th entry
  EXPECT_EQ(wa_changed(&w, 0), -1);               // handed in, not written
}

TEST_F(WaHost, PutfileLimits) {
  std::string big(WA_FILEBYTES, 'b');
  EXPECT_EQ(wa_putfile(&w, "big", big.data(), big.size()), 0);
  EXPECT_EQ(wa_putfile(&w, "big", big.data(), big.size()), 0);  // exactly 8 MiB in all
  EXPECT_EQ(wa_putfile(&w, "x", "x", 1), -1);                    // a byte past it
  EXPECT_EQ(wa_putfile(&w, "empty", "", 0), 0);
  EXPECT_EQ(wa_putfile(&w, "huge", big.data(), big.size() + 1), -1);
  EXPECT_EQ(wa_putfile(&w, std::string(63, 'n').c_str(), "", 0), -1);
  EXPECT_EQ(wa_putfile(&w, std::string(62, 'n').c_str(), "", 0), 0);
}

TEST_F(WaHost, Readdir) {
  ASSERT_EQ(wa_putfile(&w, "a", "1", 1), 0);
  ASSERT_EQ(wa_putfile(&w, "bb", "2", 1), 0);
  EXPECT_EQ(call(20, {3, 200, 1000, 0, 16}), 0u);
  EXPECT_EQ(u32(16), 24u + 1 + 24 + 2);
  EXPECT_EQ(u64(200), 1u);
  EXPECT_EQ(w.mem[200 + 20], 4);
  EXPECT_EQ(call(20, {3, 200, 1000, 2, 16}), 0u);
  EXPECT_EQ(u32(16), 0u);
  EXPECT_EQ(call(20, {3, 200, 30, 0, 16}), 0u);  // the second entry is cut
  EXPECT_EQ(u32(16), 30u);
}

TEST_F(WaHost, Window) {
  EXPECT_EQ(call(101, {9, 10}), 0u);
  EXPECT_EQ(call(102, {0, 0, 0}), 0u);  // not open yet
  EXPECT_EQ(call(101, {12, 4}), 1u);
  uint32_t n = put(500, "tab\there and much longer");
  EXPECT_EQ(call(102, {1, 500, n}), 1u);
  EXPECT_STREQ(w.ui_row[1], "tab?here and");
  EXPECT_EQ(call(102, {4, 500, n}), 0u);
  EXPECT_EQ(call(105, {600}), 0u);
  EXPECT_EQ(call(107, {}), 0u);
  EXPECT_EQ(w.exited, 1);
  EXPECT_EQ(w.ui_closed, 1);
}

}  // namespace
