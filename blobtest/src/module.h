// Native modules as `vextral blob` writes them: read the text, map the code into executable
// memory, find cells by name and call them with the System V integer convention. An alarm thread
// ends a run that hangs. Shared by cellrig and shade.
#pragma once
#include <cstdint>

constexpr int MOD_CELLS = 512;     // BLOBOFF lines a module may hold
constexpr int MOD_NAME = 48;       // a name's bytes and its NUL

struct Module {
  char names[MOD_CELLS][MOD_NAME];
  uint64_t offs[MOD_CELLS];
  int nn;
  uint64_t size;          // from the last BLOB1 line
  bool has_size;
  const char* digits;     // right after the last "BLOB2 ", or null
  uint8_t* base;          // the mapped code
  char* text;             // the module text, kept for the life of the process
};

extern Module g_mod;

// Reads the file whole with a NUL after it; on failure the path and the reason, status 2.
char* readtext(const char* path);
// Fills g_mod's table, size and digits from the text.
void parse_module(char* text);
// Null when the module may be mapped: the code digits are 2 x size hexadecimal digits and every
// cell's offset lies inside the code; else why not.
const char* module_fault();
// Maps and decodes the code (size rounded up to 4096, read-write-execute); status 2 on failure.
void map_module();
// The cell's address; "no cell %s" and status 3 when the module has none.
void* entry(const char* name);
// Calls a cell with up to five arguments (System V), recording it as the last cell entered.
uint64_t call_cell(const char* name, void* fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0,
                   uint64_t d = 0, uint64_t e = 0);
// Ends the process with status 9 after `seconds`, naming the last cell entered.
void start_alarm(int seconds);
