// The kit carried inside the installer: one entry per kit file, sorted by name.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace vx::setup {

struct PayloadEntry {
    std::string_view name;        // path relative to the kit, "/" between components
    const unsigned char* begin;   // the file's bytes, straight from the program's image
    const unsigned char* end;
    bool executable;              // written with the execute bits (the bin programs)

    std::span<const unsigned char> data() const { return {begin, end}; }
};

// The table generated from the kit folder at build time (payload_table.cpp).
std::span<const PayloadEntry> kit_payload();

}  // namespace vx::setup
