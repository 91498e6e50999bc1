#include "hc_text.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Entity {
  const char* name;
  uint32_t cp;
};

// The named entities HTML text may hold, matched case-sensitively and whole.
const Entity ENTITIES[] = {
    {"amp", 0x26}, {"lt", 0x3C}, {"gt", 0x3E}, {"quot", 0x22}, {"apos", 0x27}, {"nbsp", 0xA0},
    {"copy", 0xA9}, {"reg", 0xAE}, {"trade", 0x2122}, {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013},
    {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"laquo", 0xAB}, {"raquo", 0xBB},
    {"bull", 0x2022}, {"middot", 0xB7}, {"euro", 0x20AC}, {"pound", 0xA3}, {"yen", 0xA5}, {"deg", 0xB0},
    {"times", 0xD7}, {"divide", 0xF7}, {"larr", 0x2190}, {"rarr", 0x2192}, {"shy", 0xAD}, {"zwnj", 0x200C},
    {"zwj", 0x200D}, {"ensp", 0x2002}, {"emsp", 0x2003}, {"thinsp", 0x2009}, {"eacute", 0xE9}, {"egrave", 0xE8},
    {"agrave", 0xE0}, {"aacute", 0xE1}, {"uuml", 0xFC}, {"ouml", 0xF6}, {"auml", 0xE4}, {"szlig", 0xDF},
    {"ccedil", 0xE7}, {"ntilde", 0xF1}, {"plusmn", 0xB1}, {"frac12", 0xBD}, {"iexcl", 0xA1}, {"cent", 0xA2},
    {"sect", 0xA7}, {"not", 0xAC}, {"sup2", 0xB2}, {"sup3", 0xB3}, {"micro", 0xB5}, {"para", 0xB6},
    {"iquest", 0xBF}, {"Agrave", 0xC0}, {"Aacute", 0xC1}, {"Acirc", 0xC2}, {"Atilde", 0xC3}, {"Auml", 0xC4},
    {"Aring", 0xC5}, {"AElig", 0xC6}, {"Ccedil", 0xC7}, {"Egrave", 0xC8}, {"Eacute", 0xC9}, {"Ecirc", 0xCA},
    {"Euml", 0xCB}, {"Igrave", 0xCC}, {"Iacute", 0xCD}, {"Icirc", 0xCE}, {"Iuml", 0xCF}, {"Ntilde", 0xD1},
    {"Ograve", 0xD2}, {"Oacute", 0xD3}, {"Ocirc", 0xD4}, {"Otilde", 0xD5}, {"Ouml", 0xD6}, {"Oslash", 0xD8},
    {"Ugrave", 0xD9}, {"Uacute", 0xDA}, {"Ucirc", 0xDB}, {"Uuml", 0xDC}, {"Yacute", 0xDD}, {"acirc", 0xE2},
    {"atilde", 0xE3}, {"aring", 0xE5}, {"aelig", 0xE6}, {"ecirc", 0xEA}, {"euml", 0xEB}, {"igrave", 0xEC},
    {"iacute", 0xED}, {"icirc", 0xEE}, {"iuml", 0xEF}, {"ograve", 0xF2}, {"oacute", 0xF3}, {"ocirc", 0xF4},
    {"otilde", 0xF5}, {"oslash", 0xF8}, {"ugrave", 0xF9}, {"uacute", 0xFA}, {"ucirc", 0xFB}, {"yacute", 0xFD},
    {"yuml", 0xFF},
};
static_assert(sizeof ENTITIES / sizeof ENTITIES[0] == 103);

// Longest run accepted between '&' and ';', counting a leading '#' or "#x"; longer runs are not
// entities.
constexpr size_t ENTITY_NAME_MAX = 10;


// The entity at s[i] == '&': its code point and length through the ';', or 0.
uint32_t entity_at(const uint8_t* s, size_t n, size_t i, size_t* used) {
  size_t j = i + 1, len = 0;
  // The scan stops at the first byte that cannot be inside a name, or once len passes the limit,
  // so j never runs far past i on long text.
  while (j < n && s[j] != ';' && s[j] != '&' && s[j] != ' ' && s[j] != '<' && len <= ENTITY_NAME_MAX) {
    j++;
    len++;
  }
  // A missing ';' or an empty or over-long name leaves the '&' as plain text. Example: "&amp;"
  // ends with len 3 and s[j] == ';', so used becomes 5.
  if (j >= n || s[j] != ';' || len == 0 || len > ENTITY_NAME_MAX) return 0;
  const uint8_t* nm = s + i + 1;
  uint32_t cp = 0;
  if (nm[0] == '#') {
    size_t d = 1;
    int base = 10;
    // "&#x41;" gives nm "#x41", len 4, digits from d = 2, cp 0x41; "&#x;" leaves d == len and is
    // rejected.
    if (d < len && (nm[d] | 0x20) == 'x') {
      base = 16;
      d++;
    }
    if (d >= len) return 0;
    for (; d < len; d++) {
      int v = hct_hex_digit(nm[d]);
      // This also rejects hex letters in a decimal reference, so "&#1a;" is not an entity.
      if (v < 0 || v >= base) return 0;
      cp = cp * base + (uint32_t)v;
      // Checking after every digit keeps cp from overflowing on long digit runs.
      if (cp > 0x10FFFF) return 0;
    }
  } else {
    cp = hct_entity((const char*)nm, len);
  }
  // Zero means "no entity" to the caller, so "&#0;" and unknown names fall back to a literal '&'.
  if (cp == 0) return 0;
  *used = len + 2;
  return cp;
}

// Besides ASCII white space, the no-break space and the en, em and thin spaces count here, so they
// collapse too.
bool is_space_cp(uint32_t c) {
  return c == 0x0A || c == 0x0D || c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x2002 ||
         c == 0x2003 || c == 0x2009;
}

// Callers pass only code points from 0xA1 to 0x10FFFF. Example: 0xE9 gives 0xC3 0xA9.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += (char)cp;
  } else if (cp < 0x800) {
    out += (char)(0xC0 | cp >> 6);
    out += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += (char)(0xE0 | cp >> 12);
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  } else {
    out += (char)(0xF0 | cp >> 18);
    out += (char)(0x80 | ((cp >> 12) & 0x3F));
    out += (char)(0x80 | ((cp >> 6) & 0x3F));
    out += (char)(0x80 | (cp & 0x3F));
  }
}

// The ASCII-or-Latin-1 form of a code point that is neither white space nor a control.
const char* fold(uint32_t c) {
  switch (c) {
    case 0xAD: case 0x200B: case 0x200C: case 0x200D: case 0xFEFF: return "";
    case 0x200A: case 0x202F: return " ";
    case 0x2018: case 0x2019: case 0x201A: case 0x2032: return "'";
    case 0x201C: case 0x201D: case 0x201E: case 0x2033: return "\"";
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2212: return "-";
    case 0x2014: case 0x2015: return "--";
    case 0x2026: return "...";
    case 0x2022: case 0x2023: case 0x25AA: case 0x25CF: return "*";
    case 0x2122: return "(TM)";
    case 0x2190: return "<-";
    case 0x2192: return "->";
    case 0x20AC: return "EUR";
    case 0xBC: return "1/4";
    case 0xBE: return "3/4";
    default: return nullptr;  // below 0x80 itself, Latin-1 as UTF-8, else "?"
  }
}

}  // namespace

uint32_t hct_entity(const char* name, size_t len) {
  // A linear, case-sensitive scan; the length test makes the match whole, so "am" does not match
  // "amp" and "Auml" differs from "auml".
  for (const Entity& e : ENTITIES)
    if (strlen(e.name) == len && memcmp(e.name, name, len) == 0) return e.cp;
  return 0;
}

void hct_html_decode(const uint8_t* s, size_t n, HtMode mode, std::string& out) {
  const bool pre = mode == HT_PRE;
  bool spaced = false;  // the last thing written was a collapsed space
  size_t i = 0;
  while (i < n) {
    uint32_t cp;
    uint8_t c = s[i];
    size_t used = 0;
    // An '&' that entity_at rejects falls through to the last branch and is written as '&'.
    if (c == '&' && (cp = entity_at(s, n, i, &used)) != 0) {
      i += used;
    } else if (c >= 0xC0) {
      // A lead byte 0xC0..0xDF takes one continuation byte, 0xE0..0xEF two, and 0xF0 and up three.
      int cont = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      bool ok = i + cont < n;
      // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3
      // continuations. Example: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
      cp = c & (0x3F >> cont);
      for (int k = 1; ok && k <= cont; k++) {
        if ((s[i + k] & 0xC0) != 0x80) ok = false;
        else cp = cp << 6 | (s[i + k] & 0x3F);
      }
      if (ok) {
        i += 1 + cont;
      } else {
        // On a short or broken sequence only the lead byte is consumed; the bytes after it are
        // read again, and each stray continuation byte becomes '?' in the last branch.
        cp = '?';
        i++;
      }
    } else {
      cp = c >= 0x80 ? '?' : c;
      i++;
    }
    // In preformatted text CR is dropped, LF is kept and the other spaces are written one for one;
    // otherwise a run of any of them becomes one space.
    if (is_space_cp(cp)) {
      if (pre) {
        if (cp == 0x0A) out += '\n';
        else if (cp != 0x0D) out += ' ';
      } else if (!spaced) {
        out += ' ';
        spaced = true;
      }
      continue;
    }
    // Tab, LF and CR were handled above, so this drops only the remaining controls and DEL.
    if (cp < 32 || cp == 127) continue;
    size_t before = out.size();
    if (cp < 0x80) {
      out += (char)cp;
    } else if (mode == HT_ATTR && cp >= 0x100 && cp <= 0x10FFFF) {
      put_utf8(out, cp);
    } else if (const char* f = fold(cp)) {
      out += f;
    } else if (cp >= 0xA1 && cp <= 0xFF) {
      put_utf8(out, cp);
    } else {
      out += '?';
    }
    // fold can return "", so a dropped soft hyphen does not end a space run: " &shy; " yields one
    // space.
    if (out.size() > before) spaced = false;
  }
}

char* hct_html_text(const uint8_t* s, size_t n, int pre, size_t* out_n) {
  std::string out;
  hct_html_decode(s, n, pre ? HT_PRE : HT_TEXT, out);
  // *out_n is set only when the copy succeeds.
  char* p = (char*)malloc(out.size() + 1);
  if (!p) return nullptr;
  memcpy(p, out.data(), out.size());
  p[out.size()] = 0;
  *out_n = out.size();
  return p;
}

namespace {

bool is_mark(uint8_t c) { return c == 1 || c == 2; }

// Length of the character at s[i]: its byte and the continuation bytes after it.
size_t char_span(const uint8_t* s, size_t e, size_t i) {
  size_t j = i + 1;
  while (j < e && (s[j] & 0xC0) == 0x80) j++;
  return j - i;
}

constexpr int WRAP_CARRIED_MARKS = 16;

void wrap_line(const uint8_t* s, size_t a, size_t e, long long width, std::string& out) {
  for (;;) {
    // fv is the first visible byte; a space there must not be chosen as the break, or the line
    // would come out empty.
    size_t fv = a;
    while (fv < e && is_mark(s[fv])) fv++;
    size_t p = a, last_space = e;
    long long cells = 0;
    bool fits = true;
    while (p < e) {
      if (is_mark(s[p])) {
        p++;
        continue;
      }
      // p stops at the first visible character that no longer fits, so cells equals width whenever
      // fits is false.
      if (cells == width) {
        fits = false;
        break;
      }
      if (s[p] == ' ') last_space = p;
      cells++;
      p += char_span(s, e, p);
    }
    if (fits) {
      out.append((const char*)s + a, e - a);
      return;
    }
    size_t brk;
    // Example, width 8 and "hello world": eight cells reach p at 'r', last_space is 5, so "hello"
    // is written and the next line starts at 'w'. With no usable space, the line breaks mid-word
    // at p.
    if (s[p] == ' ') brk = p;
    else if (last_space != e && last_space > fv) brk = last_space;
    else brk = p;
    size_t q = brk;
    while (q > a && (s[q - 1] == ' ' || is_mark(s[q - 1]))) q--;
    out.append((const char*)s + a, q - a);
    out += '\n';
    int carried = 0;
    for (size_t g = q; g < brk; g++)
      if (is_mark(s[g]) && carried < WRAP_CARRIED_MARKS) {
        out += (char)s[g];
        carried++;
      }
    a = brk;
    // Leading spaces of the next line are dropped, but marks among them are still written. brk is
    // always past a, because width is at least 8 cells, so each pass moves forward.
    while (a < e && (s[a] == ' ' || is_mark(s[a]))) {
      if (is_mark(s[a])) out += (char)s[a];
      a++;
    }
  }
}

}  // namespace

std::string hct_str_wrap(const uint8_t* s, size_t n, long long width) {
  if (width < WRAP_MIN) width = WRAP_MIN;
  std::string out;
  if (n == 0) return out;
  size_t a = 0;
  for (;;) {
    const uint8_t* lf = (const uint8_t*)memchr(s + a, '\n', n - a);
    // e is the line feed's index or n; the segment after the last line feed is wrapped even when
    // empty.
    size_t e = lf ? (size_t)(lf - s) : n;
    wrap_line(s, a, e, width, out);
    if (!lf) break;
    out += '\n';
    a = e + 1;
  }
  return out;
}

long long hct_str_find(const uint8_t* hay, size_t hn, const uint8_t* needle, size_t nn,
                       long long from) {
  if (from < 0) from = 0;
  // An empty needle matches at from itself unless from is past the end: with hn 5 and from 5 the
  // result is 5.
  if (nn == 0) return (unsigned long long)from <= hn ? from : -1;
  // This makes sure the needle fits in hay from "from" on, so memmem is never given a negative
  // length.
  if (nn > hn || (size_t)from > hn - nn) return -1;
  // memmem finds the same first match in linear time, whatever the needle.
  const void* f = memmem(hay + from, hn - (size_t)from, needle, nn);
  if (f) return (long long)((const uint8_t*)f - hay);
  return -1;
}
