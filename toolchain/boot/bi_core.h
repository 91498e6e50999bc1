// Core builtins: numbers, text by characters, byte strings, lists, emitted values, the program's
// arguments, printing and stopping. Two families: the bytes come later in the dispatch order,
// after the text builtins.
#pragma once
#include <cstdint>

#include "hc_builtin.h"

extern const BiFamily bi_core_family;
extern const BiFamily bi_bytes_family;

constexpr int EMIT_MAX = 256;

// Set by the fleets: true while a fleet runs and the call comes from inside one of its cells,
// where emit is refused. nullptr: no fleet ever runs.
extern bool (*hc_in_fleet_cell)(Vm* vm);

// Two builtins the loop also runs itself (see fuse_runs in hc_load.cpp): len/1, and push/2 in
// its usual case, a borrowed list that nobody else holds appended in place.
int bi_len(Vm* vm, int k);
int bi_push(Vm* vm, int k);
// The value push appends: an owned value as it is, a borrow as a same-task copy (one copy site
// for the builtin and the loop).
inline Val hc_push_item(const Val& v) { return v.owned ? v : v_dup(&v); }

// Pure pieces, shared with tests.
int64_t hc_to_i64(double x);         // the processor's truncating conversion: out of range -> -2^63
double hc_hash_unit(uint64_t a, uint64_t b, uint64_t c);
uint32_t hc_adler32(const uint8_t* p, uint64_t n);
uint32_t hc_inet_csum(const uint8_t* p, uint64_t n);
uint32_t hc_fnv1a32(const uint8_t* p, uint64_t n);
uint64_t hc_fnv1a64(const uint8_t* p, uint64_t n);
// The n low bytes of v into out, lowest first or (big) highest first: str_wr's integer fields.
void hc_int_bytes(uint64_t v, int n, bool big, char* out);
// A list of n zeros to fill in (the lists the older toolchain's builtins make).
List* hc_number_list(uint64_t n);
