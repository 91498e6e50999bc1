// The in-memory folder's inner operations, shared by the host functions and wa_putfile.
#pragma once
#include "wa.h"

// The first live entry named exactly name, or -1.
int wa_find(Wa* w, const char* name);
// A new empty written entry, or a removed entry of the same name revived; -1 when none can be had.
int wa_newfile(Wa* w, const char* name);
// Grows a file to need bytes (new bytes zero); 0 or a WASI error number.
uint32_t wa_fgrow(Wa* w, WaFile* f, uint64_t need);
