#include "play/session.hpp"

#include <gtest/gtest.h>

#include "v2/grid_builder.hpp"

namespace play {
namespace {

kelm::Grid circuit(std::string_view source) {
    auto g = v2::compile(source);
    EXPECT_TRUE(g) << g.error();
    return g ? std::move(*g) : kelm::Grid{};
}

Maze maze(std::string_view text) {
    auto m = Maze::from_ascii(text);
    EXPECT_TRUE(m) << m.error();
    return m ? std::move(*m) : Maze{};
}

// The receipt written out by hand: every step's bytes in order.
std::string fnv_hex(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t v = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : bytes) v = (v ^ b) * 0x100000001b3ULL;
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

TEST(Session, ZeroStepsAndNoPellets) {
    Session none = Session::make(Maze::default_arena(), circuit("out go_up\nwire 1 to go_up\n"), 0);
    Outcome o = none.run();
    EXPECT_FALSE(o.win);
    EXPECT_EQ(o.steps, 0u);
    EXPECT_EQ(o.total_pellets, 45u);
    EXPECT_FALSE(o.first_eat_step);
    EXPECT_EQ(o.receipt, "cbf29ce484222325");

    Session bare = Session::make(maze("   \n   "), circuit("out go_up\nwire 1 to go_up\n"), 100);
    o = bare.run();
    EXPECT_TRUE(o.win);
    EXPECT_EQ(o.steps, 0u);
    EXPECT_EQ(o.receipt, "cbf29ce484222325");
    EXPECT_FALSE(bare.step());
}

TEST(Session, DriveIntoWallStandsAndSenses) {
    Session s = Session::make(Maze::default_arena(), circuit("out go_up\nwire 1 to go_up\n"), 3);
    Outcome o = s.run();
    EXPECT_EQ(s.pos, (Pos{6, 3}));
    EXPECT_EQ(o.steps, 3u);
    EXPECT_EQ(o.receipt, fnv_hex({6, 3, 1, 0, 6, 3, 1, 0, 6, 3, 1, 0}));
    ASSERT_EQ(s.trace_tail.size(), 3u);
    const StepTrace& t = s.trace_tail.front();
    EXPECT_FALSE(t.moved);
    // Walls above and below the centre; pellets in sight to the left and the right only.
    const std::array<bool, 16> want = {1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(t.senses, want);
}

// go_right always; go_up once the player has moved right. The kept direction wins over up, which
// comes first in the order; a pellet on the start cell is never eaten by standing on it.
TEST(Session, PreviousDirectionWins) {
    Session s = Session::make(maze("P..."),
                              circuit("ext moved_right\nout go_up\nout go_right\n"
                                      "wire 1 to go_right\nwire 1 to go_up when moved_right\n"),
                              10);
    Outcome o = s.run();
    EXPECT_EQ(s.pos, (Pos{3, 0}));
    EXPECT_EQ(o.eaten, 3u);
    EXPECT_EQ(o.total_pellets, 4u);
    EXPECT_EQ(o.first_eat_step, 1u);
    EXPECT_FALSE(o.win);
    // Step 4 meets the edge and does not move: the next step's senses say so, one step later the
    // second-last move is forgotten too.
    EXPECT_EQ(s.trace_tail[3].moved, std::nullopt);
    EXPECT_EQ(s.trace_tail[3].senses[11], true);   // moved_right
    EXPECT_EQ(s.trace_tail[4].senses[11], false);
    EXPECT_EQ(s.trace_tail[4].senses[15], true);   // moved2_right
    EXPECT_EQ(s.trace_tail[5].senses[15], false);
}

// Clearing the maze ends the run at once; x is fed modulo 256.
TEST(Session, WideCorridorAndWin) {
    std::string row = "P" + std::string(299, '.');
    std::string text = row + "\n" + std::string(300, ' ');
    Maze m = maze(text);
    m.eat(0, 0);  // nothing behind the player, so the run ends with the last pellet
    Session s = Session::make(std::move(m), circuit("out go_right\nwire 1 to go_right\n"), 5000);
    Outcome o = s.run();
    EXPECT_TRUE(o.win);
    EXPECT_EQ(o.steps, 299u);
    EXPECT_EQ(o.eaten, 299u);
    std::vector<std::uint8_t> bytes;
    for (int x = 1; x < 300; ++x)
        for (std::uint8_t b : {static_cast<std::uint8_t>(x & 0xFF), std::uint8_t{0}, std::uint8_t{8},
                               std::uint8_t{4}, std::uint8_t{0xE5}})
            bytes.push_back(b);
    EXPECT_EQ(o.receipt, fnv_hex(bytes));
}

TEST(Session, RecordKeepsTheLast512Steps) {
    Session s = Session::make(Maze::default_arena(), circuit("out go_up\nwire 1 to go_up\n"), 600);
    s.run();
    ASSERT_EQ(s.trace_tail.size(), TRACE_KEEP);
    EXPECT_EQ(s.trace_tail.front().step, 89u);
    EXPECT_EQ(s.trace_tail.back().step, 600u);
}

// A latch: "seen" sets itself once the player has moved right and holds only while the grid
// keeps its state. Persistent, the player turns down for good; reset each step, it cannot hold.
TEST(Session, PersistentKeepsTheGridState) {
    const char* src =
        "ext moved_right\nout go_right\nout go_down\n"
        "wire 1 to seen when moved_right\nwire 1 to seen when seen\n"
        "wire 1 to go_down when seen\nwire 1 to go_right\n";
    const char* text = "P....\n.....\n.....\n.....";
    Session reset = Session::make(maze(text), circuit(src), 8);
    Session kept = Session::with_mode(maze(text), circuit(src), 8, true);
    Outcome a = reset.run(), b = kept.run();
    EXPECT_NE(a.receipt, b.receipt);
    // Both run right to the edge; there the kept latch still asks for down.
    EXPECT_EQ(reset.pos, (Pos{4, 0}));
    EXPECT_EQ(kept.pos, (Pos{4, 3}));
}

TEST(Session, DeclaredDrives) {
    EXPECT_EQ(declared_drive_count(circuit("out go_left\nwire 1 to go_left\n")), 1u);
    EXPECT_EQ(declared_drive_count(circuit("out x\nwire 1 to x\n")), 0u);
    EXPECT_EQ(declared_drive_count(
                  circuit("out go_up\nout go_down\nout go_left\nout go_right\nout go_up\n")), 4u);
}

TEST(Session, SameRunSameReceipt) {
    const char* src =
        "ext pellet_left\next pellet_right\next pellet_up\next pellet_down\n"
        "out go_up\nout go_down\nout go_left\nout go_right\n"
        "wire 1 to go_left when pellet_left\nwire 1 to go_right when pellet_right\n"
        "wire 1 to go_up when pellet_up\nwire 1 to go_down when pellet_down\n";
    Outcome a = Session::make(Maze::default_arena(), circuit(src), 300).run();
    Outcome b = Session::make(Maze::default_arena(), circuit(src), 300).run();
    EXPECT_EQ(a.receipt, b.receipt);
    EXPECT_GT(a.eaten, 0u);
}

}  // namespace
}  // namespace play
