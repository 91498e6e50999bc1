// The system picture: a checkpoint of the running floor as one line of printable text (tasks past
// the boot tasks, waiting messages, the working virtual files whose path begins "__", the clock
// and the caller's meta text), stamped with the boot program's fingerprint.
#pragma once
#include <string>

#include "hc_prog.h"

// Answers 0 taken (the unescaped picture in out), 1 not now (a task is busy), 2 a task could not
// be written down, 3 a bad call or out of memory.
int img_take(Vm* vm, Sb& out, int64_t k, const char* meta, size_t mlen);
// Reads a whole picture into temporaries, checks it, then commits it. True with the meta text in
// meta; false with the error text set and nothing in the system changed.
bool img_restore(Vm* vm, const char* text, size_t n, int64_t k, std::string& meta);

uint64_t img_fingerprint(const Op* ops, size_t n);
// Picture numbers and typed values (exposed for tests).
void img_num(Sb& sb, double v);
double img_rd_num(Rd& r);
void img_val(Sb& sb, const Val& v, int level = 0);
Val img_rd_val(Rd& r, int level = 0);
