// The install engine shared by the command line and the window.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "channel.h"
#include "payload.h"
#include "registry.h"

namespace vx::setup {

inline constexpr std::string_view kMarkerName = ".vextral-install";
inline constexpr std::string_view kManifestName = "MANIFEST.sha256";

// What an install writes: the kit files and the program copied as the uninstaller.
struct Kit {
    std::span<const PayloadEntry> payload;
    std::string self = "/proc/self/exe";
};

using Reporter = std::function<void(uint32_t percent, std::string_view text)>;

std::string default_target();
Status check_target(std::string_view folder);
Status install_kit(const Kit& kit, std::string_view folder, bool add_path, bool register_app,
                   const Reporter& reporter);

// The closing text of a successful install from the window.
std::string done_text(std::string_view folder, bool add_path);

// The body of the window's install thread: progress, then exactly one Done or Failed.
void install_worker(const Kit& kit, std::string folder, bool add_path, Sender sender);

uint64_t payload_bytes(std::span<const PayloadEntry> payload);

}  // namespace vx::setup
