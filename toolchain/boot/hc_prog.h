// Programs loaded while the machine runs, numbered from 1 in order of use (0 is the boot program),
// and the picture text shared by the program picture and the system picture: the builder, the
// reader, the whole-number and counted-string fields and the %XX escape.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "hc_vm.h"

constexpr int PROG_MAX = 4000;       // program numbers ever used in a run
constexpr int PROG_ROOM = 4096;
constexpr size_t PROG_TEXT_MAX = 1048576;
constexpr int PROG_ERR = 160;

extern int32_t g_prog_count;          // program numbers used so far
extern uint64_t g_prog_hash[PROG_ROOM];
extern int32_t g_prog_ok[PROG_ROOM];
extern char g_prog_err[PROG_ERR];

// The floor's 64-bit FNV-1a with its own start value (pictures carry hashes made with it).
uint64_t prog_hash(const char* p, size_t n);
void prog_set_error(const char* msg);  // cut at 159 bytes

// Loads text as a new program of vm's tables (the copy is kept for the run). Answers its number,
// or 0 with the error text set.
int prog_load(Vm* vm, const char* text, size_t n);

// The picture text builder: writes after a failed allocation are dropped and `bad` stays set.
struct Sb {
  char* p = nullptr;
  uint64_t n = 0, cap = 0;
  int32_t bad = 0;
  ~Sb();
  void put(const char* s, size_t len);
  void put(const char* s);
  void u(uint64_t v, char t);          // whole number and terminator t (none when t is 0)
  void i(int64_t v);                   // signed, always ended by ';'
  void str(const char* s, size_t len); // counted string
};

// The picture reader: a failure sticks, and every later read answers nothing.
struct Rd {
  const char* p;
  uint64_t n, i = 0;
  int32_t bad = 0;
  Rd(const char* p_, uint64_t n_) : p(p_), n(n_) {}
  int64_t num();                       // whole number ended by ';' or ':'
  std::string str();                   // counted string
  bool lit(const char* s);             // the exact bytes s
};

void img_escape(const char* s, size_t n, Sb& out);
bool img_unescape(const char* s, size_t n, std::string& out);

// The escaped program picture into out; false (error text "out of memory") when memory ran out.
bool img_progs(Vm* vm, std::string& out);
// Reads an escaped program picture and loads what it lists; 1, or 0 with the error text set.
int img_load_progs(Vm* vm, const char* text, size_t n);

// Forgets the program table (hc_run_free).
void prog_reset();
