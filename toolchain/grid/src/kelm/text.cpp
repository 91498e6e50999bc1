/*
 * Text helpers for the grid readers, all resting on one UTF-8 decoder, decode_at. White space is
 * recognised one decoded code point at a time, and trim and tokens are loops over ws_len_at and
 * ws_len_before. The number parsers check the accepted grammar by hand before handing the text to
 * from_chars or strtof, so the library never sees a form outside it. format_f32 takes the shortest
 * round-trip digits from to_chars and rewrites them without an exponent.
 */
#include "kelm/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kelm::text {

// Each Line is a view into s, so s must outlive the result.
std::vector<Line> split_lines(std::string_view s) {
    std::vector<Line> out;
    std::uint64_t n = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t nl = s.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? s.size() : nl;
        std::string_view line = s.substr(pos, end - pos);
        // At most one carriage return is removed, and only before a line feed: "b\r\r\n" gives
        // "b\r", and a last line without a line feed keeps its carriage return.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back({++n, line});
        // When the text ends in a line feed, pos reaches s.size() and the loop ends without adding
        // an empty line.
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return out;
}

namespace {

// Decodes the UTF-8 character at s[i]; returns its code point and length, or length 0.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    // i must be below s.size(); ws_len_at and is_valid_utf8 both ensure that before calling.
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return {b, 1};
    // A continuation byte (0x80 to 0xBF) in the lead position gives length 0, as does a sequence
    // cut short by the end of s.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return {0, 0};
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For E3
    // 80 80, c goes 3, then 0xC0, then 0x3000.
    char32_t c = b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        auto t = static_cast<unsigned char>(s[i + k]);
        // Overlong forms and surrogates get through this function; is_valid_utf8 rejects them
        // afterwards.
        if ((t & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (t & 0x3F);
    }
    return {c, len};
}

// U+FEFF, the byte order mark, is not in this list, so trim leaves it in place.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::size_t ws_len_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    auto [c, len] = decode_at(s, i);
    return len && is_white(c) ? len : 0;
}

std::size_t ws_len_before(std::string_view s, std::size_t end) {
    // White space characters are at most 3 bytes long in UTF-8.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        std::size_t start = end - len;
        auto b = static_cast<unsigned char>(s[start]);
        // Scanning steps back over at most three bytes, skipping continuation bytes, to reach the
        // lead byte.
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        // The character found must end exactly at end. For "a\x80" the lead is 'a', which is not
        // white space, so the result is 0.
        return ws_len_at(s, start) == len ? len : 0;
    }
    return 0;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0, n;
    while ((n = ws_len_at(s, i)) != 0) i += n;
    return s.substr(i);
}

std::string_view trim(std::string_view s) {
    // The front is trimmed first, so text made only of white space is already empty before the
    // back is scanned.
    s = trim_start(s);
    std::size_t end = s.size(), n;
    while ((n = ws_len_before(s, end)) != 0) end -= n;
    return s.substr(0, end);
}

std::vector<std::string_view> tokens(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t n;
        while ((n = ws_len_at(s, i)) != 0) i += n;
        if (i >= s.size()) break;
        std::size_t start = i;
        while (i < s.size() && ws_len_at(s, i) == 0) ++i;
        out.push_back(s.substr(start, i - start));
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // decode_at only checks the byte pattern: C0 AF comes back as 0x2F with length 2, and the
        // range test below rejects that as overlong.
        auto [c, len] = decode_at(s, i);
        if (len == 0) return false;
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) ||
            (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    // Only plain digits get past this loop, so from_chars never sees a sign, space, point or hex
    // prefix.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A value above UINT64_MAX makes from_chars report an error, so the result is nullopt.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    auto v = parse_u64(s);
    if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

namespace {

// Only a is lowered, so b must already be lower case, as every literal passed to it is.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<float> parse_f32(std::string_view s) {
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    // The sign has already been taken off, so "-Infinity" matches here and comes back negative.
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return neg ? -INFINITY : INFINITY;
    if (iequals(body, "nan")) return NAN;
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    // Anything left over is refused. This also keeps strtof's hexadecimal forms out: "0x1p0" stops
    // at the 'x'.
    if (i != body.size()) return std::nullopt;
    // The grammar is checked above; strtof rounds correctly and gives inf or 0 past the range.
    std::string copy(s);
    return std::strtof(copy.c_str(), nullptr);
}

std::string format_f32(float v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The shortest digits that read back to the same float come from the scientific form (the
    // fixed form keeps every digit of a large value: 1e30 would be 1000000015047466219876688855040);
    // they are then written out in plain decimal notation.
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return "0";
    std::string_view sci(buf, static_cast<std::size_t>(p - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    // The digits are collected without the point: "6.25e-02" gives "625".
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exp = 0;
    // from_chars does not accept a leading '+', so it is skipped; a '-' is left for from_chars to
    // read.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
    // The decimal point stands after `point` digits: before the first for point <= 0.
    long point = long{exp} + 1;
    long n = static_cast<long>(digits.size());
    if (point <= 0) out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    else if (point >= n) out += digits + std::string(static_cast<std::size_t>(point - n), '0');
    else out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    return out;
}

std::string lower_for_suffix(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') {
            out += char(c + 32);
        } else if (s.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
            out += 'k';
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace kelm::text
