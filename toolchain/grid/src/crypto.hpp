// SHA-256 as FIPS 180-4 gives it, over a buffer held whole in memory: the package trailer and the
// receipt chain hash finished buffers, so there is no incremental interface.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

using Digest = std::array<std::uint8_t, 32>;

// Compresses one 64-byte block into the eight-word state.
void sha256_block(std::array<std::uint32_t, 8>& state, const std::uint8_t* block);

Digest sha256(std::string_view data);

// Lower-case hexadecimal, 64 characters.
std::string to_hex(const Digest& d);

}  // namespace crypto
