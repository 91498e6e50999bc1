// What the maze fuzzer checks on every text, shared with the regression and smoke tests: the
// reader answers a maze or an error, an accepted maze keeps its invariants, and a short arena run
// on it stays inside it.
#pragma once

#include <string_view>

#include "play/session.hpp"
#include "v2/grid_builder.hpp"

namespace play_fuzz {

// Runs straight on, turns at walls, and follows pellets in sight.
inline constexpr std::string_view PLAYER =
    "ext wall_up\next wall_down\next wall_left\next wall_right\n"
    "ext moved_up\next moved_down\next moved_left\next moved_right\n"
    "ext pellet_up\next pellet_right\n"
    "out go_up\nout go_down\nout go_left\nout go_right\n"
    "wire 1 to go_up when wall_up = 0 but moved_down = 1\n"
    "wire 1 to go_down when wall_down = 0 but moved_up = 1\n"
    "wire 1 to go_left when wall_left = 0 but moved_right = 1\n"
    "wire 1 to go_right when wall_right = 0 but moved_left = 1\n"
    "wire 1 to go_up when pellet_up\nwire 1 to go_right when pellet_right\n";

// False when an invariant breaks. `persistent` picks the run's mode.
inline bool check_maze_text(std::string_view text, bool persistent) {
    static const kelm::Grid player = *v2::compile(PLAYER);
    // A small limit as well, so the refusal of large mazes runs on every shape.
    (void)play::Maze::from_ascii(text, text.size() % 64 + 1);
    auto m = play::Maze::from_ascii(text);
    if (!m) return true;
    const std::size_t cells = static_cast<std::size_t>(m->w) * static_cast<std::size_t>(m->h);
    if (m->w < 1 || m->h < 1 || m->walls.size() != cells || m->pellets.size() != cells) return false;
    if (!m->in_bounds(m->start.x, m->start.y) || m->is_wall(m->start.x, m->start.y)) return false;
    std::uint32_t pellets = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        if (m->walls[i] && m->pellets[i]) return false;
        pellets += m->pellets[i];
    }
    if (pellets != m->pellets_left()) return false;
    play::Session s = play::Session::with_mode(std::move(*m), player, 64, persistent);
    play::Outcome o = s.run();
    return s.maze.in_bounds(s.pos.x, s.pos.y) && !s.maze.is_wall(s.pos.x, s.pos.y) &&
           o.eaten + s.maze.pellets_left() == o.total_pellets && o.receipt.size() == 16;
}

}  // namespace play_fuzz
