// The input stream every harness drives the circuit with: xorshift64, one step per sweep.
#pragma once

#include <cstdint>

inline constexpr std::uint64_t STREAM_SEED = 0x9E3779B97F4A7C15ull;

inline std::uint64_t next_inputs(std::uint64_t& x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}
