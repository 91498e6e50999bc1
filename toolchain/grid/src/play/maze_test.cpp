#include "play/maze.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "fuzz/maze_check.hpp"

namespace play {
namespace {

TEST(Maze, DefaultArena) {
    Maze m = Maze::default_arena();
    EXPECT_EQ(m.w, 13);
    EXPECT_EQ(m.h, 7);
    EXPECT_EQ(m.pellets_left(), 45u);
    EXPECT_EQ(m.start, (Pos{6, 3}));
    EXPECT_TRUE(m.has_pellet(6, 3));  // the start cell's pellet counts in the 45
    EXPECT_TRUE(m.is_wall(0, 0));
    EXPECT_TRUE(m.is_wall(2, 2));
    EXPECT_FALSE(m.is_wall(1, 1));
}

TEST(Maze, Refusals) {
    struct Case {
        std::string_view text, message;
    };
    const Case cases[] = {
        {"", "maze is empty"},
        {"\n\r\n\r\r\n\n", "maze is empty"},
        {"\r", "maze is empty"},
        {"##\n\n##", "player start is inside a wall"},
        {"###\n#P", "maze row 1 has length 2 (want 3)"},
        {"#.#\n#.#\n#..#\n#", "maze row 2 has length 4 (want 3)"},
        {"\xC3\xA9.\n...", "maze row 1 has length 3 (want 2)"},  // é is one character
    };
    for (const Case& c : cases) {
        auto m = Maze::from_ascii(c.text);
        ASSERT_FALSE(m.has_value()) << c.text;
        EXPECT_EQ(m.error(), c.message) << c.text;
    }
}

TEST(Maze, CellsAndStart) {
    // A carriage return inside a line, a tab and a non-ASCII character are one floor cell each;
    // trailing carriage returns belong to the line break.
    auto m = Maze::from_ascii("#.#\r\r\r\n\t\r\xE2\x82\xAC\r\n \xC3\xA9 \n");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->w, 3);
    EXPECT_EQ(m->h, 3);
    EXPECT_EQ(m->pellets_left(), 1u);
    EXPECT_EQ(m->start, (Pos{1, 1}));
    for (int x = 0; x < 3; ++x) EXPECT_FALSE(m->is_wall(x, 1));

    // Two "P": the later one starts, both hold a pellet.
    auto two = Maze::from_ascii("P..\n..P");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->start, (Pos{2, 1}));
    EXPECT_TRUE(two->has_pellet(0, 0));
    EXPECT_EQ(two->pellets_left(), 6u);

    // A byte-order mark is an ordinary character: one floor cell more on the first row.
    auto bom = Maze::from_ascii("\xEF\xBB\xBF##\n...");
    ASSERT_TRUE(bom);
    EXPECT_EQ(bom->w, 3);
    EXPECT_FALSE(bom->is_wall(0, 0));

    // Bytes that are not UTF-8 are one cell each (found by fuzzing: a row of continuation bytes
    // alone had no cells and a width of 0); a lead byte takes the continuation bytes it announces.
    auto stray = Maze::from_ascii("\x89\x89\x89\x89\x89\n\xC3.\xE2\x82.#");
    ASSERT_TRUE(stray) << stray.error();
    EXPECT_EQ(stray->w, 5);
    EXPECT_EQ(stray->h, 2);
    EXPECT_EQ(stray->pellets_left(), 2u);

    // No pellets at all still reads.
    auto bare = Maze::from_ascii("   \n   ");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->pellets_left(), 0u);
}

TEST(Maze, QueriesOutsideAndEating) {
    Maze m = *Maze::from_ascii("P.");
    EXPECT_TRUE(m.is_wall(-1, 0));
    EXPECT_TRUE(m.is_wall(2, 0));
    EXPECT_TRUE(m.is_wall(0, 1));
    EXPECT_FALSE(m.has_pellet(-1, 0));
    EXPECT_TRUE(m.eat(1, 0));
    EXPECT_FALSE(m.eat(1, 0));
    EXPECT_FALSE(m.eat(5, 5));
    EXPECT_EQ(m.pellets_left(), 1u);
}

// A maze with more cells than the limit is refused before its cells are allocated; the product
// of the sides is checked without wrapping.
TEST(Maze, TooManyCells) {
    auto small = Maze::from_ascii("....\n....\n....", 11);
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "maze is 4x3 cells, more than the 11 cells a maze may hold");
    EXPECT_TRUE(Maze::from_ascii("....\n....\n....", 12));
    // One row wider than the limit.
    auto wide = Maze::from_ascii(std::string(40, '.'), 39);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error(), "maze is 40x1 cells, more than the 39 cells a maze may hold");
    EXPECT_EQ(MAX_MAZE_CELLS, 2147483647u);
}

namespace fs = std::filesystem;

std::vector<std::string> texts_in(const char* sub) {
    std::vector<std::string> out;
    fs::path dir = fs::path(VX_GRID_PLAY_DIR) / "fuzz" / sub;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return out;
}

// Every input the maze fuzzer tripped on, and its seeds, read and played again.
TEST(MazeFuzz, Regressions) {
    for (const char* sub : {"regress", "seeds"})
        for (const std::string& text : texts_in(sub)) {
            EXPECT_TRUE(play_fuzz::check_maze_text(text, false)) << text;
            EXPECT_TRUE(play_fuzz::check_maze_text(text, true)) << text;
        }
}

// A short, bounded mutation run over the seeds in every test run; the long runs are done by hand
// with libFuzzer (fuzz/build.sh).
TEST(MazeFuzz, MutatedSeedsNeverFault) {
    std::mt19937 rng(11);
    const std::vector<std::string> seeds = texts_in("seeds");
    const char* pieces[] = {"#", ".", "P", " ", "\n", "\r", "\r\n", "\xC3\xA9", "\x89", "\xE2\x82", "#####\n"};
    for (int i = 0; i < 500; ++i) {
        std::string s = seeds[rng() % seeds.size()];
        for (int edits = 1 + rng() % 6; edits > 0; --edits) {
            std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
            switch (rng() % 3) {
                case 0: s.insert(at, pieces[rng() % std::size(pieces)]); break;
                case 1: if (at < s.size()) s.erase(at, 1 + rng() % 6); break;
                default: if (at < s.size()) s[at] = static_cast<char>(rng());
            }
        }
        EXPECT_TRUE(play_fuzz::check_maze_text(s, i % 2)) << s;
    }
}

}  // namespace
}  // namespace play
