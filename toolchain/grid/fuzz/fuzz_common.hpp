// What both reader fuzzers check on every grid a reader accepts: it settles without fault, and
// its compiled-grid text reads back to the same text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kelm/simulator.hpp"
#include "kelm/text.hpp"
#include "v2/tools.hpp"

namespace grid_fuzz {

// The documented exceptions of the round trip: a grid without wires (not a compiled grid), names
// that begin or end with white space, empty names and labels; a tab or line feed is refused by the
// writer's check.
inline bool names_round_trip(const kelm::Grid& g) {
    auto clean = [](const std::string& s) { return kelm::text::trim(s) == s; };
    if (g.wires.empty() || v2::kgrid_unwritable(g) || g.name.empty() || !clean(g.name)) return false;
    for (const auto& w : g.wires)
        if (!clean(w.name) || w.name.empty()) return false;
    for (const auto& s : g.switches)
        if (!clean(s.name) || s.name.empty()) return false;
    for (const auto& o : g.outputs)
        if (!clean(o.label) || o.label.empty()) return false;
    return true;
}

// False when the grid's text does not read back to the same text.
inline bool check_grid(kelm::Grid& g) {
    kelm::simulator::run(g, {});
    if (!names_round_trip(g)) return true;
    std::string text = v2::serialize_grid(g);
    auto back = v2::deserialize_grid(text);
    return back && v2::serialize_grid(*back) == text;
}

// The inputs kept for one reader ("kelm", "kgrid", "netlist", "kcol"): every input a fuzzer
// tripped on, under fuzz/regress/<reader>, then its seeds, under fuzz/seeds/<reader>, of the grid
// engine's source folder.
inline std::vector<std::filesystem::path> kept_inputs(const std::filesystem::path& source_dir,
                                                      const char* reader) {
    std::vector<std::filesystem::path> out;
    for (const char* root : {"regress", "seeds"}) {
        std::filesystem::path dir = source_dir / "fuzz" / root / reader;
        if (!std::filesystem::exists(dir)) continue;
        for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
    }
    return out;
}

}  // namespace grid_fuzz
