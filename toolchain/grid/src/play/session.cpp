/*
 * Runs the arena loop declared in session.hpp. with_mode builds a Session and finds, once, which
 * plan inputs carry the sense labels and which wires carry the drive labels. Each step then
 * computes the senses from the maze and the player's position, feeds them to the grid, settles it,
 * reads the four drives and moves at most one cell. It also feeds the step's bytes into the
 * receipt and keeps a trace frame. run repeats step until it refuses, then packs the counters into
 * an Outcome; STEPS, Dir, DRIVE_NAMES, the drive bits and each four-slot sense group share the
 * order up, down, left, right.
 */
#include "play/session.hpp"

namespace play {

namespace sim = kelm::simulator;

namespace {

struct Step {
    std::int64_t dx, dy;
};
// dy of -1 is up because row 0 is the first line of the maze text, so y grows downward.
constexpr std::array<Step, 4> STEPS = {Step{0, -1}, Step{0, 1}, Step{-1, 0}, Step{1, 0}};

Step step_of(Dir d) { return STEPS[static_cast<std::size_t>(d)]; }

// The first output carrying the label, as Grid::read_output reads it.
std::optional<std::uint32_t> output_wire(const kelm::Grid& g, std::string_view label) {
    for (const kelm::Output& o : g.outputs)
        if (o.label == label) return o.wire;
    return std::nullopt;
}

}  // namespace

// 0 stands for no move and 1 to 4 for up, down, left, right, which is also the index into NAMES in
// move_name.
std::uint8_t move_code(std::optional<Dir> d) { return d ? static_cast<std::uint8_t>(*d) + 1 : 0; }

std::string_view move_name(std::optional<Dir> d) {
    constexpr std::string_view NAMES[] = {"stand", "up", "down", "left", "right"};
    return NAMES[move_code(d)];
}

std::string Receipt::hex() const {
    constexpr char DIGITS[] = "0123456789abcdef";
    std::string s(16, '0');
    // Digit 15 - i holds bits 4i to 4i+3, so the most significant nibble prints first; an
    // untouched receipt prints "cbf29ce484222325".
    for (int i = 0; i < 16; ++i) s[15 - i] = DIGITS[(value >> (4 * i)) & 0xF];
    return s;
}

std::size_t declared_drive_count(const kelm::Grid& grid) {
    std::size_t n = 0;
    for (std::string_view d : DRIVE_NAMES) n += output_wire(grid, d).has_value();
    return n;
}

Session Session::with_mode(Maze maze, kelm::Grid grid, std::uint32_t max_steps, bool persistent) {
    Session s;
    // total_start and pos are read before the maze is moved into the session, since the parameter
    // is left moved-from after the next line.
    s.total_start = maze.pellets_left();
    s.pos = maze.start;
    s.maze = std::move(maze);
    s.grid = std::move(grid);
    s.persistent = persistent;
    s.max_steps = max_steps;
    // Built from the session's own grid after it has been moved in.
    s.plan_ = sim::make_plan(s.grid);
    // A sense with no input of its label stays empty and is never set; when several inputs share a
    // label, the last index wins because later matches overwrite.
    for (std::size_t i = 0; i < s.plan_.inputs.size(); ++i)
        for (std::size_t k = 0; k < SENSE_COUNT; ++k)
            if (s.plan_.inputs[i].label == SENSE_NAMES[k]) s.sense_input_[k] = i;
    for (std::size_t d = 0; d < 4; ++d) s.drive_wire_[d] = output_wire(s.grid, DRIVE_NAMES[d]);
    return s;
}

// Walking from the next cell in the direction while it is open floor: is there a pellet before
// a wall or the edge? The player's own cell is never looked at.
bool Session::pellet_in_sight(std::int64_t dx, std::int64_t dy) const {
    // The walk always ends: is_wall is true outside the maze, so the edge stops it like a wall.
    for (std::int64_t x = pos.x + dx, y = pos.y + dy; !maze.is_wall(x, y); x += dx, y += dy)
        if (maze.has_pellet(x, y)) return true;
    return false;
}

std::array<bool, SENSE_COUNT> Session::senses() const {
    std::array<bool, SENSE_COUNT> s{};
    for (std::size_t d = 0; d < 4; ++d) {
        Step st = STEPS[d];
        s[d] = maze.is_wall(pos.x + st.dx, pos.y + st.dy);
        s[4 + d] = pellet_in_sight(st.dx, st.dy);
        // Only a direction actually moved is sensed; after bumping a wall or standing, all four
        // moved_ senses are false.
        s[9 + d] = moved_last && static_cast<std::size_t>(*moved_last) == d;
        s[13 + d] = moved_prev && static_cast<std::size_t>(*moved_prev) == d;
    }
    // Slot 8 sits between the pellet and moved groups, which is why those groups start at 9 and
    // 13.
    s[PELLETS_LEFT_SENSE] = maze.pellets_left() > 0;
    return s;
}

bool Session::step() {
    // Checked before anything changes, so calling step on a finished session leaves its state,
    // receipt and trace as they are.
    if (maze.pellets_left() == 0 || steps >= max_steps) return false;
    const std::array<bool, SENSE_COUNT> sense = senses();

    // Drives. A reset leaves the wires' hold countdowns running; whether the grid settles makes
    // no difference, the drives are read as the last sweep left them.
    if (!persistent) sim::reset(plan_, grid.state);
    for (std::size_t k = 0; k < SENSE_COUNT; ++k)
        if (sense_input_[k]) sim::set_input(plan_, grid.state, *sense_input_[k], sense[k]);
    sim::settle(plan_, grid.state);
    std::array<bool, 4> drives{};
    for (std::size_t d = 0; d < 4; ++d)
        drives[d] = drive_wire_[d] && grid.state.energized[*drive_wire_[d]] != 0;

    // The direction kept while its drive stays on, else the first of up, down, left, right.
    std::optional<Dir> want;
    // For example, after moving right with both go_up and go_right on, right is kept even though
    // up comes first in the order.
    if (moved_last && drives[static_cast<std::size_t>(*moved_last)]) want = moved_last;
    for (std::size_t d = 0; d < 4 && !want; ++d)
        if (drives[d]) want = static_cast<Dir>(d);

    std::optional<Dir> moved;
    bool ate = false;
    if (want) {
        Step st = step_of(*want);
        std::int64_t nx = pos.x + st.dx, ny = pos.y + st.dy;
        if (!maze.is_wall(nx, ny)) {
            pos = {static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny)};
            moved = want;
            ate = maze.eat(nx, ny);
            if (ate) {
                // steps + 1 because steps is incremented only below; this matches the 1-based
                // StepTrace::step.
                if (eaten == 0) first_eat_step = steps + 1;
                ++eaten;
            }
        }
    }
    // The history shifts on a standing step too, so standing empties moved_last and, one step
    // later, moved_prev.
    moved_prev = moved_last;
    moved_last = moved;
    ++steps;

    std::uint8_t bits = 0;
    for (std::size_t d = 0; d < 4; ++d) bits |= static_cast<std::uint8_t>(drives[d] << d);
    // Only the low 8 bits of each coordinate are fed, so x = 300 feeds 44, the same byte as x =
    // 44; each step adds 4 bytes, or 5 with the 0xE5 eat marker.
    receipt.feed(static_cast<std::uint8_t>(pos.x & 0xFF));
    receipt.feed(static_cast<std::uint8_t>(pos.y & 0xFF));
    receipt.feed(bits);
    receipt.feed(move_code(moved));
    if (ate) receipt.feed(0xE5);

    StepTrace t;
    t.step = steps;
    t.pos = pos;
    t.drives = drives;
    t.moved = moved;
    t.eaten = ate;
    // Copies the 16 recorded senses, skipping slot 8, so the later senses move down one place:
    // moved_ lands in 8 to 11 and moved2_ in 12 to 15.
    for (std::size_t k = 0, j = 0; k < SENSE_COUNT; ++k)
        if (k != PELLETS_LEFT_SENSE) t.senses[j++] = sense[k];
    // Drops the oldest frame first, so a 600-step run keeps steps 89 to 600.
    if (trace_tail.size() == TRACE_KEEP) trace_tail.pop_front();
    trace_tail.push_back(t);
    return true;
}

Outcome Session::run() {
    while (step()) {
    }
    // A win means no pellet is left; steps also counts steps on which the player stood.
    return Outcome{maze.pellets_left() == 0, eaten, total_start, steps, first_eat_step, receipt.hex()};
}

}  // namespace play
