// The order in which the builtin operation tries the families: each family lives in its own file
// and defines one BiFamily; add it here with one extern line and one entry, in its place in the
// order. The first entry whose name and count match wins.
#include "hc_builtin.h"

// The builtins kept from the older toolchain, tried before the floor's own.
const BiFamily* const hc_old_families[] = {
    nullptr,
};

// The floor's families, in order.
const BiFamily* const hc_families[] = {
    nullptr,
};
