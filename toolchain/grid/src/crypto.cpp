// The engine's interface over the platform layer's SHA-256, which the driver shares.
#include "crypto.hpp"

#include "../../../platform/plat_sha256.h"

namespace crypto {

void sha256_block(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) {
    plat_sha256_block(state.data(), block);
}

Digest sha256(std::string_view data) {
    PlatSha256 s;
    plat_sha256_init(&s);
    plat_sha256_update(&s, data.data(), data.size());
    Digest d;
    plat_sha256_final(&s, d.data());
    return d;
}

std::string to_hex(const Digest& d) {
    char hex[65];
    plat_sha256_hex(d.data(), hex);
    return std::string(hex, 64);
}

}  // namespace crypto
