// The settling simulator. A sweep decides every switch from the wires as they stood, closes or
// opens the switches, and then updates every wire from its source; settling repeats sweeps until
// one changes nothing or MAX_ITERATIONS have run.
//
// Sweeps run over a SweepPlan: the grid's structure flattened once into arrays grouped by what
// each part does, so a sweep is a few tight loops over plain bytes. A plan is a snapshot of the
// structure, weights and fatigue; make a new one after changing any of them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "kelm/grid.hpp"

namespace kelm::simulator {

inline constexpr std::uint32_t MAX_ITERATIONS = 1000;

struct SettleResult {
    enum class Kind : std::uint8_t { Converged, Oscillating };
    Kind kind;
    std::uint32_t iterations;
    bool converged() const { return kind == Kind::Converged; }
    friend bool operator==(const SettleResult&, const SettleResult&) = default;
};

struct SweepPlan {
    struct Gate1 { std::uint32_t sw, a; };
    struct Gate2 { std::uint32_t sw, a, b; };
    struct GateN { std::uint32_t sw, first, count; };  // inputs in `fan_in`
    struct Fixed { std::uint32_t at; std::uint8_t value; };
    struct Fed { std::uint32_t wire, sw; };
    struct Delayed { std::uint32_t wire, sw, delay; };
    struct Input {
        std::string label;
        std::vector<std::uint32_t> wires;
    };

    std::size_t switch_count = 0, wire_count = 0;
    // Switches, grouped by the logic they compute; a switch too weak to close is `fixed` open.
    std::vector<Fixed> fixed_switches;
    std::vector<Gate1> copy1, not1;
    std::vector<Gate2> and2, or2;
    std::vector<GateN> and_n, or_n;
    std::vector<std::uint32_t> fan_in;
    // Wires, grouped by source; external wires are not visited.
    std::vector<Fed> fed;            // switch-fed, no delay
    std::vector<Delayed> delayed;    // switch-fed with a delay
    std::vector<Fixed> replayed;     // energized while the switch's weight is above 0.5
    std::vector<Fixed> constants;    // high and low: set, never counted as a change
    std::vector<std::uint8_t> rest;  // every wire's value at rest
    // The external inputs in the order their labels first appear, with the wires of each.
    std::vector<Input> inputs;
};

SweepPlan make_plan(const Grid& grid);

// One sweep on a state shaped like the plan's grid; true when something that counts changed.
bool evaluate_sweep(const SweepPlan& plan, RunState& state);
SettleResult settle(const SweepPlan& plan, RunState& state);
// Rest state: high wires on, every other wire off, every switch open; countdowns kept.
void reset(const SweepPlan& plan, RunState& state);
// Sets the wires of input i (an index into plan.inputs).
void set_input(const SweepPlan& plan, RunState& state, std::size_t i, bool on);

bool evaluate_sweep(Grid& grid);
SettleResult settle(Grid& grid);

using Outputs = std::vector<std::pair<std::string, bool>>;
// reset, set the inputs in order, settle: the outputs, or the result of a grid that did not settle.
std::expected<Outputs, SettleResult> run(Grid& grid,
                                         const std::vector<std::pair<std::string, bool>>& inputs);

}  // namespace kelm::simulator
