/*
 * Checks UTF-8 and trims Unicode white space from both ends of a view, both through one decoder
 * that refuses overlong forms, surrogates and values above U+10FFFF. Trimming steps forward from
 * the start and back from the end, so a broken byte at either end stops it there.
 */
#include "text.h"

namespace vx::setup {

namespace {

// Decodes one UTF-8 character at s[i]; answers its length, or 0 when the bytes are not one.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
    unsigned char c = s[i];
    size_t n;
    if (c < 0x80) { cp = c; return 1; }
    // A lead byte keeps its payload bits, and each continuation byte adds six more below them.
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        unsigned char d = s[i + k];
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest value each length may carry: C0 AF decodes to 0x2F, below 0x80, so it is
    // refused as overlong.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the white-space character that ends s, or 0.
size_t white_suffix(std::string_view s) {
    // The first length, from 1 to 4, whose bytes decode exactly to the end decides; for "x\xe2"
    // none does, so nothing is trimmed.
    for (size_t n = 1; n <= 4 && n <= s.size(); n++) {
        char32_t cp;
        if (decode(s, s.size() - n, cp) == n) return is_white(cp) ? n : 0;
    }
    return 0;
}

}  // namespace

bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        size_t n = decode(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string_view trim_ws(std::string_view s) {
    for (;;) {
        char32_t cp;
        // An empty view stops the loop before decode reads its first byte.
        size_t n = s.empty() ? 0 : decode(s, 0, cp);
        if (n == 0 || !is_white(cp)) break;
        s.remove_prefix(n);
    }
    while (size_t n = white_suffix(s)) s.remove_suffix(n);
    return s;
}

}  // namespace vx::setup
