// Seals (a receipt of one build's digests) and proofs (rebuild and compare with the receipt).
#pragma once

#include <cstddef>

#include "driver.h"

struct Receipt {
  bool magic;
  char toolchain[64];
  char compiler[65];
  bool has_source, has_program;
  char source_sha[65], source[PATHMAX];
  char program_sha[65], program[PATHMAX];
};

// Reads a receipt's lines; true when it is one this toolchain can check.
bool read_receipt(const char* text, size_t len, Receipt* r);
bool bare_name(const char* s);  // a file name alone: no folder, not "." or ".."
int cmd_seal(int argc, char** argv);
int cmd_prove(int argc, char** argv);
