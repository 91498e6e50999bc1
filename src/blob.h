// Native modules (`vextral blob`) and the kit's self-check (`vextral verify`).
#pragma once
#include <cstddef>
#include <cstdio>

// Writes the text without its CR bytes, then one LF; 0 when a write fails.
int append_lf(FILE* f, const char* text, size_t n);
// Packs the sys cells of the HazelCode program in into a module at out; 0 on success, else 1.
int make_blob(const char* in, const char* out, int quiet);
int cmd_blob(int argc, char** argv);
// 0 when the kit verified, else 1.
int cmd_verify();
int check_manifest();
int rebuilds(const char* source, const char* built, const char* what);
int check_program();
int check_grid();
