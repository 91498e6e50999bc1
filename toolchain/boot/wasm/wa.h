// The floor's WebAssembly interpreter: a loader for binary modules (version 1), a stepped
// interpreter that runs straight from the module's bytes, and the system-interface host functions
// over an in-memory folder and a text window. It calls nothing of the floor; the floor's wasm_
// builtins drive it through the Wa record and the wa_ functions below:
//
//   Wa* w = (Wa*)calloc(1, sizeof(Wa));
//   wa_init(w, module, n, input, inlen);      // own copies; rnd and maxsteps at their defaults
//   wa_load(w);                               // -1: w->err says why; wa_free(w), free(w)
//   wa_putfile(w, name, bytes, count);        // before the first step only
//   wa_step(w, slice);                        // 1 more to do, 2 waits for an event, 0 done, -1 trap
//   w->out, w->outn                           // collected output; set outn to 0 once read
//   wa_changed(w, i), w->files[...]           // the files the run changed
//   wa_free(w); free(w);
#pragma once
#include <cstddef>
#include <cstdint>

// Fixed capacities: nothing a module does can make an instance allocate past these.
enum : uint32_t {
  WA_MAXPAGES = 256,        // 16 MiB of linear memory
  WA_PAGE = 65536,
  WA_MAXTYPES = 4096,
  WA_MAXIMPORTS = 1024,
  WA_MAXFUNCS = 200000,
  WA_MAXTABLE = 1000000,
  WA_MAXGLOBALS = 100000,
  WA_MAXLOCALS = 4096,
  WA_MAXPARAMS = 64,
  WA_MAXRESULTS = 8,
  WA_STACK = 65536,         // value stack slots
  WA_SLACK = 8,             // spare slots below and above the value stack
  WA_CTL = 8192,            // labels of all frames together
  WA_FRAMES = 1024,
  WA_SCANDEPTH = WA_CTL / 4,
  WA_MAXFILES = 64,
  WA_MAXFD = 16,
  WA_EVQ = 64,
  WA_ROWS = 60,
  WA_COLS = 120,
  WA_ERRLEN = 96,
  WA_BLKCACHE = 1024,
};
constexpr uint64_t WA_OUTMAX = 1048576;
constexpr uint64_t WA_FILEBYTES = 4194304;
constexpr uint64_t WA_TOTALBYTES = 8388608;
constexpr uint64_t WA_RND_SEED = 0x9E3779B97F4A7C15ull;
constexpr uint64_t WA_DEFAULT_STEPS = 40000000000ull;

// WASI error numbers the host functions answer.
enum : uint32_t {
  WE_OK = 0, WE_BADF = 8, WE_EXIST = 20, WE_FAULT = 21, WE_FBIG = 22, WE_INVAL = 28,
  WE_ISDIR = 31, WE_MFILE = 33, WE_NOENT = 44, WE_NOMEM = 48, WE_NOSPC = 51, WE_NOSYS = 52,
  WE_NOTSUP = 58, WE_SPIPE = 70,
};

struct WaType {
  uint8_t np;  // parameter count
  uint8_t nr;  // result count
};

// One block, loop or if of a body; positions are byte offsets into the module.
struct WaBlk {
  uint32_t pos, els, end;
};

// One br_table of a body: the position of its opcode, its target count n (the default is the
// n + 1st), and where its n + 1 label depths start in the instance's depth table.
struct WaBrt {
  uint32_t pos, n;
  uint64_t off;
};

struct WaLab {
  uint32_t cont;    // where a branch to this label continues
  uint32_t height;  // stack height at entry, less the block's parameters
  uint8_t arity;    // values a branch carries
  uint8_t loop;
  uint8_t results;  // values the block leaves at its end (a loop's differ from its arity)
};

struct WaFrame {
  uint32_t fn, retpc, fp, cbase, nloc;
};

// The stacks and registers of a paused run.
struct WaRun {
  uint64_t* base;  // WA_SLACK + WA_STACK + WA_SLACK slots
  WaLab* lab;
  WaFrame* fr;
  uint64_t sp, csp, nfr, pc, end;
  uint32_t fp, nloc, floor_;
  int32_t started;
  const WaBlk** bcache;  // WA_BLKCACHE recent block lookups by position, kept across slices
  const WaBrt** brcache; // the same for br_table lookups
};

struct WaFile {
  char name[64];
  uint8_t* data;
  uint64_t n, cap;
  uint8_t used, orig, dirty, gone;
};

struct WaFd {
  int32_t file;
  uint64_t pos;
  uint8_t used, w, app;
};

struct Wa;
// Test hook for imports that have no host function: answers the first result. Left null by the
// floor, where such imports answer WE_NOSYS.
typedef uint64_t (*WaImportHook)(Wa* w, uint32_t import, const uint64_t* args, uint32_t nargs);

struct Wa {
  const uint8_t* b;
  uint64_t n;
  WaType* types;
  uint32_t ntypes;
  uint32_t nimp;
  uint32_t nfunc;
  uint8_t* impid;
  uint32_t* ftype;
  uint32_t* fstart;
  uint32_t* fend;
  uint32_t* fnlocals;
  WaBlk* blk;
  uint32_t nblk, capblk;
  // Every br_table, in position order, with its targets decoded once at load time.
  WaBrt* brt;
  uint32_t nbrt, capbrt;
  uint32_t* brdep;
  uint64_t nbrdep, capbrdep;
  uint32_t* table;
  uint32_t tsize;
  uint64_t* glob;
  uint32_t nglob;
  uint8_t* mem;
  uint32_t pages, maxpages;
  int32_t entry, startfn;
  const uint8_t* in;
  uint64_t inlen, inpos;
  uint8_t* out;
  uint64_t outn;
  WaFile* files;
  uint32_t nfiles;
  uint64_t totalbytes;
  WaFd fds[WA_MAXFD];
  int32_t ui_open, ui_dirty, ui_closed, pause_req;
  uint32_t ui_cols, ui_rows, ui_cx, ui_cy;
  char* ui_row[WA_ROWS];
  uint32_t ev[WA_EVQ][4];
  uint32_t ev_head, ev_n;
  uint64_t clock, rnd;
  uint64_t steps, maxsteps;
  WaRun r;
  int32_t phase, finished, trapped;
  uint8_t* modcopy;
  uint8_t* incopy;
  int32_t exitcode, exited;
  char err[WA_ERRLEN];
  // Results of the last function run to its end through wa_call.
  uint64_t ret[WA_MAXRESULTS];
  WaImportHook hook;
  void* hookctx;
};

// Instance life.
int wa_init(Wa* w, const void* mod, uint64_t n, const void* in, uint64_t inlen);
int wa_load(Wa* w);
int wa_step(Wa* w, uint64_t slice);
void wa_free(Wa* w);

// Folder, as the floor hands files in and reads the changes back.
int wa_putfile(Wa* w, const char* name, const void* bytes, uint64_t count);
int wa_changed(Wa* w, int idx);

// Loader pieces.
int wa_fail(Wa* w, const char* text);
int wa_leb(const uint8_t* b, uint64_t end, uint64_t* pos, int sgn, int bits, uint64_t* out);
int wa_const_expr(Wa* w, uint64_t* pos, uint64_t end, uint64_t* out);
uint8_t wa_wasi_id(const char* mod, uint64_t modlen, const char* field, uint64_t fieldlen);
int wa_scan(Wa* w, uint64_t start, uint64_t end);
const WaBlk* wa_findblk(const Wa* w, uint32_t pos);
const WaBrt* wa_findbrt(const Wa* w, uint32_t pos);
// wa_load without requiring an entry export (modules whose functions are called one by one).
int wa_load_module(Wa* w);

// Interpreter: run function fn (a fresh run, or the paused one); 0 done, -1 trap, 1 slice used
// up, 2 paused for a window event.
int wa_run(Wa* w, uint32_t fn, uint64_t slice);
// Run function fn with arguments to its end; its results land in ret. 0, or -1 with err set.
int wa_call(Wa* w, uint32_t fn, const uint64_t* args, uint32_t nargs);
// Frees the stacks of the run under way, if any, and forgets it.
void wa_release_run(Wa* w);

// Host functions.
uint32_t wa_host(Wa* w, uint32_t id, const uint64_t* args);
