// Text conventions shared by every reader of the grid engine: lines, Unicode white space, tokens
// and the strict unsigned and decimal number forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::text {

// One line of a text: its 1-based number and its bytes without the line ending.
struct Line {
    std::uint64_t number;
    std::string_view text;
};

// Cut at each line feed; a carriage return right before it belongs to the ending. A last line
// without a line feed counts; a text ending in a line feed has no further empty line.
std::vector<Line> split_lines(std::string_view s);

// Length in bytes of the Unicode White_Space character at s[i], or 0 when there is none there.
std::size_t ws_len_at(std::string_view s, std::size_t i);
// Length of the White_Space character that ends at s[end), or 0.
std::size_t ws_len_before(std::string_view s, std::size_t end);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);

// Maximal runs of characters that are not white space.
std::vector<std::string_view> tokens(std::string_view s);

bool is_valid_utf8(std::string_view s);

// "+"? digit+ with nothing else, within the type's range.
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<std::uint32_t> parse_u32(std::string_view s);

// Optional sign; digits with an optional point (digits on at least one side); optional exponent;
// or inf / infinity / nan in any case. Rounded to the nearest 32-bit float.
std::optional<float> parse_f32(std::string_view s);

// Shortest decimal text that reads back to the same float, never with an exponent:
// 2.5, 10, 0.1, inf, -inf, NaN.
std::string format_f32(float v);

// Lower-cases a path for picking a reader by its ending. Only the letters that can end up in
// the endings we compare matter: ASCII and the Kelvin sign, which lower-cases to "k".
std::string lower_for_suffix(std::string_view s);

}  // namespace kelm::text
