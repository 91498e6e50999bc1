// The batch runs: pulse advances a loaded grid batch by batch until its budget is spent or the
// user asks it to stop; press runs a fixed number of sweeps and saves the grid as a package;
// insert resumes a package and runs on. None of them resets the grid or stops because it settled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "kelm/grid.hpp"

namespace grid_cli {

// A count argument: "+"? digits within 64 bits; anything else gives the default.
std::uint64_t count_arg(const Args& args, std::size_t i, std::uint64_t fallback);

struct Perturbation {
    std::string label;
    std::uint64_t every = 10;  // at least 1
    std::uint64_t hold = 2;
};

// The perturbation that "--perturb" asks for, if any.
std::optional<Perturbation> perturbation_arg(const Args& args);

struct PulseRun {
    std::uint64_t sweeps = 0;
    bool stopped_early = false;
};

// One line per batch through `line`; the stop line goes to standard error.
PulseRun run_pulse(kelm::Grid& grid, std::uint64_t batches, std::uint64_t sweeps,
                   bool (*stop_requested)(), const std::optional<Perturbation>& perturb,
                   void (*line)(std::string_view));

VerbResult cmd_pulse(const Args& args);
VerbResult cmd_press(const Args& args);
VerbResult cmd_insert(const Args& args);

}  // namespace grid_cli
