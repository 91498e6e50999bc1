// One arena run: each step the circuit is given what the player senses on its external inputs,
// the grid settles, and its drive outputs steer the player one cell. No randomness and no clock:
// the run is fixed by the circuit, the maze, the budget and the mode, and its receipt (64-bit
// FNV-1a over every step) fingerprints it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "kelm/grid.hpp"
#include "kelm/simulator.hpp"
#include "play/maze.hpp"

namespace play {

enum class Dir : std::uint8_t { Up, Down, Left, Right };

// The move code a direction feeds to the receipt (no move feeds 0) and its name in the trace.
std::uint8_t move_code(std::optional<Dir> d);
std::string_view move_name(std::optional<Dir> d);

inline constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

struct Receipt {
    std::uint64_t value = FNV_OFFSET;
    void feed(std::uint8_t b) { value = (value ^ b) * FNV_PRIME; }
    std::string hex() const;  // 16 lower-case digits
};

// The senses, in the order they are set and recorded.
inline constexpr std::size_t SENSE_COUNT = 17;
inline constexpr std::array<std::string_view, SENSE_COUNT> SENSE_NAMES = {
    "wall_up",     "wall_down",     "wall_left",     "wall_right",   "pellet_up",    "pellet_down",
    "pellet_left", "pellet_right",  "pellets_left",  "moved_up",     "moved_down",   "moved_left",
    "moved_right", "moved2_up",     "moved2_down",   "moved2_left",  "moved2_right"};
inline constexpr std::size_t PELLETS_LEFT_SENSE = 8;

// The outputs that steer, in drive-bit order: bit 0 up, 1 down, 2 left, 3 right.
inline constexpr std::array<std::string_view, 4> DRIVE_NAMES = {"go_up", "go_down", "go_left", "go_right"};

// The most recent steps a run keeps for its trace.
inline constexpr std::size_t TRACE_KEEP = 512;

struct StepTrace {
    std::uint32_t step = 0;  // from 1
    Pos pos;                 // after the step
    std::array<bool, 4> drives{};
    std::optional<Dir> moved;
    bool eaten = false;
    std::array<bool, 16> senses{};  // as given this step, without pellets_left
};

struct Outcome {
    bool win = false;
    std::uint32_t eaten = 0, total_pellets = 0, steps = 0;
    std::optional<std::uint32_t> first_eat_step;
    std::string receipt;
};

// How many of the four drive labels the grid declares as outputs (0 to 4).
std::size_t declared_drive_count(const kelm::Grid& grid);

struct Session {
    Maze maze;  // the run's own copy; pellets are eaten from it
    kelm::Grid grid;
    std::uint32_t total_start = 0;
    bool persistent = false;  // keep the grid's state from step to step
    Pos pos;
    std::optional<Dir> moved_last, moved_prev;
    std::uint32_t steps = 0, eaten = 0;
    std::optional<std::uint32_t> first_eat_step;
    Receipt receipt;
    std::deque<StepTrace> trace_tail;  // at most TRACE_KEEP, oldest first
    std::uint32_t max_steps = 0;

    static Session with_mode(Maze maze, kelm::Grid grid, std::uint32_t max_steps, bool persistent);
    static Session make(Maze maze, kelm::Grid grid, std::uint32_t max_steps) {
        return with_mode(std::move(maze), std::move(grid), max_steps, false);
    }

    // One step; false, changing nothing, once the maze is cleared or the budget spent.
    bool step();
    Outcome run();

private:
    // The grid's structure flattened once; a step only resets, sets inputs and settles on it.
    kelm::simulator::SweepPlan plan_;
    std::array<std::optional<std::size_t>, SENSE_COUNT> sense_input_{};  // index into plan_.inputs
    std::array<std::optional<std::uint32_t>, 4> drive_wire_{};

    std::array<bool, SENSE_COUNT> senses() const;
    bool pellet_in_sight(std::int64_t dx, std::int64_t dy) const;
};

}  // namespace play
