// The arena of the play verb: a rectangular maze of walls, open floor and pellets with a start
// cell, read from maze text. Text in, a maze or the first fault out; it knows nothing of grids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace play {

struct Pos {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
};

// Every cell index y * w + x, and both sides, fit in a signed 32-bit number: a maze of more cells
// is refused by the reader rather than indexed past its end.
inline constexpr std::uint64_t MAX_MAZE_CELLS = (std::uint64_t{1} << 31) - 1;

// The built-in arena: 13 x 7, 45 pellets, no "P", so the player starts at the centre (6, 3).
inline constexpr std::string_view DEFAULT_ARENA =
    "#############\n"
    "#...........#\n"
    "#.#.#.#.#.#.#\n"
    "#...........#\n"
    "#.#.#.#.#.#.#\n"
    "#...........#\n"
    "#############";

struct Maze {
    std::int32_t w = 0, h = 0;
    std::vector<bool> walls;    // row by row, cell (x, y) at idx(x, y)
    std::vector<bool> pellets;  // never set on a wall
    Pos start;

    // One row a line: "#" wall, "." pellet, "P" pellet and start (the last one wins), any other
    // character (counted as a Unicode character) empty floor. Empty lines are skipped, carriage
    // returns at a line's end dropped. Without "P" the start is (w / 2, h / 2). A maze of more
    // than max_cells cells is refused before anything is allocated.
    static std::expected<Maze, std::string> from_ascii(std::string_view text,
                                                       std::uint64_t max_cells = MAX_MAZE_CELLS);
    static Maze default_arena();

    bool in_bounds(std::int64_t x, std::int64_t y) const { return x >= 0 && x < w && y >= 0 && y < h; }
    std::size_t idx(std::int64_t x, std::int64_t y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
    }
    // Outside the maze counts as wall and holds no pellet.
    bool is_wall(std::int64_t x, std::int64_t y) const { return !in_bounds(x, y) || walls[idx(x, y)]; }
    bool has_pellet(std::int64_t x, std::int64_t y) const { return in_bounds(x, y) && pellets[idx(x, y)]; }
    // Clears the cell's pellet; true when there was one.
    bool eat(std::int64_t x, std::int64_t y);
    std::uint32_t pellets_left() const { return left_; }

private:
    // Kept as pellets are eaten, so a run asks "any pellet left?" without a scan of the maze.
    std::uint32_t left_ = 0;
};

}  // namespace play
