// File builtins: whole files, virtual files, output capture and the streaming sink; and the
// builtins kept from the older toolchain (small neural-network helpers, step_divide, read_bytes,
// write_wav, now_ms), which the dispatcher tries before every other family.
#pragma once
#include "hc_builtin.h"

extern const BiFamily bi_files_family;
extern const BiFamily bi_compat_family;

constexpr double WAV_SAMPLES_MAX = 1073741808;  // 44 + 4n stays below 2^32
