#include "play/maze.hpp"

#include "kelm/fmt.hpp"

namespace play {

namespace {

// The byte length of the character at row[i]: a UTF-8 lead byte with the continuation bytes that
// follow it (as many as it announces), any other byte alone. Every byte belongs to exactly one
// character, so a line that is not empty holds at least one cell even when it is not UTF-8 (the
// reader is handed any text; the play verb checks UTF-8 first).
std::size_t char_len(std::string_view row, std::size_t i) {
    unsigned char b = static_cast<unsigned char>(row[i]);
    std::size_t want = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
    std::size_t n = 1;
    while (want-- > 0 && i + n < row.size() && (static_cast<unsigned char>(row[i + n]) & 0xC0) == 0x80) ++n;
    return n;
}

std::uint64_t char_count(std::string_view row) {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < row.size(); i += char_len(row, i)) ++n;
    return n;
}

// Calls each(row) for every row of the text in order: lines cut at line feeds, carriage returns
// at a line's end dropped, empty lines skipped. Stops at the first call that answers false.
template <class F>
void for_each_row(std::string_view text, F each) {
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && !each(line)) return;
    }
}

}  // namespace

std::expected<Maze, std::string> Maze::from_ascii(std::string_view text, std::uint64_t max_cells) {
    // First pass: the shape and the first row of the wrong length, without allocating, so a huge
    // text of short lines costs no more memory than the maze it makes.
    std::uint64_t width = 0, height = 0;
    std::string bad_row;
    for_each_row(text, [&](std::string_view row) {
        std::uint64_t n = char_count(row);
        if (height == 0) width = n;
        if (n != width) {
            bad_row = kelm::fmt("maze row {} has length {} (want {})", height, n, width);
            return false;
        }
        ++height;
        return true;
    });
    if (!bad_row.empty()) return std::unexpected(bad_row);
    if (height == 0) return std::unexpected(std::string("maze is empty"));
    // width >= 1 here, so the product cannot wrap before the comparison: height <= text size.
    if (width > max_cells || height > max_cells / width)
        return std::unexpected(kelm::fmt("maze is {}x{} cells, more than the {} cells a maze may hold",
                                         width, height, max_cells));

    Maze m;
    m.w = static_cast<std::int32_t>(width);
    m.h = static_cast<std::int32_t>(height);
    const std::size_t cells = static_cast<std::size_t>(width * height);
    m.walls.assign(cells, false);
    m.pellets.assign(cells, false);
    bool has_start = false;
    std::size_t at = 0;
    for_each_row(text, [&](std::string_view row) {
        for (std::size_t i = 0; i < row.size(); i += char_len(row, i)) {
            const char b = row[i];
            if (b == '#') {
                m.walls[at] = true;
            } else if (b == '.' || b == 'P') {
                m.pellets[at] = true;
                ++m.left_;
                if (b == 'P') {
                    m.start = {static_cast<std::int32_t>(at % width), static_cast<std::int32_t>(at / width)};
                    has_start = true;
                }
            }
            ++at;
        }
        return true;
    });
    if (!has_start) m.start = {m.w / 2, m.h / 2};
    if (m.is_wall(m.start.x, m.start.y))
        return std::unexpected(std::string("player start is inside a wall"));
    return m;
}

Maze Maze::default_arena() { return *from_ascii(DEFAULT_ARENA); }

bool Maze::eat(std::int64_t x, std::int64_t y) {
    if (!has_pellet(x, y)) return false;
    pellets[idx(x, y)] = false;
    --left_;
    return true;
}

}  // namespace play
