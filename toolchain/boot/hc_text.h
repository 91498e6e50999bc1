// Text algorithms of the floor's text builtins, over plain bytes: HTML to text, word wrap and
// byte search. The builtin layer (bi_text.cpp) turns values into bytes and back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// How HTML text is decoded: running text (white space runs collapse to one space), preformatted
// text (line feeds kept), or an attribute value (running text, but characters beyond Latin-1 are
// kept as UTF-8 instead of being folded to ASCII stand-ins).
enum HtMode { HT_TEXT = 0, HT_PRE = 1, HT_ATTR = 2 };

// Appends the decoded text of s to out; at most 3n + 8 bytes are added.
void hct_html_decode(const uint8_t* s, size_t n, HtMode mode, std::string& out);

// The same for callers outside the builtins: a new malloc'd buffer (NUL after it) that the caller
// frees, or nullptr when memory runs out.
char* hct_html_text(const uint8_t* s, size_t n, int pre, size_t* out_n);

// Word wrap to width visible cells (below 8 counts as 8); bytes 1 and 2 are link marks that take
// no room.
constexpr long long WRAP_MIN = 8;
std::string hct_str_wrap(const uint8_t* s, size_t n, long long width);

// Byte index of needle in hay at or after from (from >= 0), or -1.
long long hct_str_find(const uint8_t* hay, size_t hn, const uint8_t* needle, size_t nn,
                       long long from);

// The value of a hexadecimal digit (either case), or -1.
inline int hct_hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  c |= 0x20;
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Named entities of HTML text: the code point of a name, or 0.
uint32_t hct_entity(const char* name, size_t len);
