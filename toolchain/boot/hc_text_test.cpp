/*
 * Tests the text helpers declared in hc_text.h: HTML entity decoding in running-text, preformatted
 * and attribute modes, greedy line wrapping, and byte-string search. Small wrappers turn
 * std::string arguments into the byte pointer and length that the helpers take. Table tests pin
 * exact outputs for edge cases. Two randomized tests run a python3 subprocess over generated
 * inputs, using html.unescape and textwrap, and compare its hex-encoded answers byte for byte.
 * Those tests need python3 on the path and a writable /tmp; when no answer comes back, the size
 * check fails the test.
 */
#include "hc_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Decodes s into a fresh string; mode defaults to running text, so the Python comparison test can
// call this with one argument.
std::string decode(const std::string& s, HtMode mode = HT_TEXT) {
  std::string out;
  hct_html_decode((const uint8_t*)s.data(), s.size(), mode, out);
  return out;
}

// Returns what hct_str_wrap gives for the bytes of s at width w.
std::string wrap(const std::string& s, long long w) {
  return hct_str_wrap((const uint8_t*)s.data(), s.size(), w);
}

// Searches h for n starting at byte from; the table below shows that results are byte offsets and
// that -1 means no match.
long long sfind(const std::string& h, const std::string& n, long long from) {
  return hct_str_find((const uint8_t*)h.data(), h.size(), (const uint8_t*)n.data(), n.size(), from);
}

// Cases where the input must stay as written: an entity without its semicolon, unknown or
// wrong-case names, empty or malformed numeric references, code point zero and a reference above
// the code point range. A valid character with no text form becomes '?', as do broken UTF-8 bytes.
// Runs of white space collapse to one space, and control bytes are dropped.
TEST(HtmlText, Table) {
  struct Case {
    std::string in;
    HtMode mode;
    std::string want;
  } cases[] = {
      {"a&amp;b", HT_TEXT, "a&b"},
      {"a&amp b", HT_TEXT, "a&amp b"},
      {"&#0;x", HT_TEXT, "&#0;x"},
      {"&#x41;&#X42;&#67;", HT_TEXT, "ABC"},
      {"&eacute;", HT_TEXT, "\xC3\xA9"},
      {"&mdash;&hellip;&trade;&euro;", HT_TEXT, "--...(TM)EUR"},
      {"&frac12;&#188;&#190;", HT_TEXT, "\xC2\xBD" "1/43/4"},
      {"&#x110000;&#1114111;", HT_TEXT, "&#x110000;?"},
      {"&abcdefghijk;&Amp;", HT_TEXT, "&abcdefghijk;&Amp;"},
      {"&#;&#x;&#12a;", HT_TEXT, "&#;&#x;&#12a;"},
      {"&&amp;", HT_TEXT, "&&"},
      {"  a \n\t b  ", HT_TEXT, " a b "},
      {"a\r\n\tb", HT_PRE, "a\n b"},
      {"a&nbsp;&ensp;b", HT_TEXT, "a b"},
      {"a&shy;&zwj; b", HT_TEXT, "a b"},
      {"a\xE2\x80\x8A b", HT_TEXT, "a  b"},  // hair space is not white space
      {"x\xE2", HT_TEXT, "x?"},
      {"\xE2\x80", HT_TEXT, "??"},
      {"\x80z", HT_TEXT, "?z"},
      {"\xF0\x9F\x98\x80", HT_TEXT, "?"},
      {"\xC2\x85", HT_TEXT, "?"},
      {"a\x01\x7F" "b", HT_TEXT, "ab"},
      {"\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x86\x90\xE2\x86\x92", HT_TEXT, "\"q\" <-->"},
      // Attribute values keep characters beyond Latin-1 as UTF-8.
      {"&mdash;\xF0\x9F\x98\x80\xE2\x80\x94\t&#x4E2D;", HT_ATTR,
       "\xE2\x80\x94\xF0\x9F\x98\x80\xE2\x80\x94 \xE4\xB8\xAD"},
      {"&amp;\t&eacute;&#188;\x80", HT_ATTR, "& \xC3\xA9" "1/4?"},
  };
  // Streaming the input after the check names the failing case in the report.
  for (const Case& c : cases) EXPECT_EQ(decode(c.in, c.mode), c.want) << c.in;
}

// Checks the malloc-returning form: n bytes followed by a NUL, with n no more than three times the
// input plus 8.
TEST(HtmlText, MallocFormBoundsAndTerminates) {
  std::string in = "&#x10FFFF;&trade;\xE2\x84\xA2";
  size_t n = 0;
  // The top code point becomes '?', while the entity and the raw character after it each fold to
  // (TM).
  char* p = hct_html_text((const uint8_t*)in.data(), in.size(), 0, &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, n), "?(TM)(TM)");
  EXPECT_EQ(p[n], 0);
  EXPECT_LE(n, 3 * in.size() + 8);
  // The buffer comes from malloc, so it is released with free.
  free(p);
}

// These cases show the following wrapping rules. A width of 3 wraps exactly like 8. A word longer
// than the width is cut into pieces of that width. Spaces at a break are dropped. Bytes 0x01 and
// 0x02 take no column. Each multi-byte character takes one column. Blank lines are kept.
TEST(StrWrap, Table) {
  struct Case {
    std::string in;
    long long w;
    std::string want;
  } cases[] = {
      {"", 8, ""},
      {"abcdefghijklmnopqrst", 8, "abcdefgh\nijklmnop\nqrst"},
      {"abcdefghijklmnopqrst", 3, "abcdefgh\nijklmnop\nqrst"},
      {"abc def ghi", 8, "abc def\nghi"},
      {"abc def ghi\n", 8, "abc def\nghi\n"},
      {"abcdefgh ijk", 8, "abcdefgh\nijk"},
      {"abcdefgh    ijk", 8, "abcdefgh\nijk"},
      {"ab\x01" "cdef\x02gh ijk", 8, "ab\x01" "cdef\x02gh\nijk"},
      // A mark cut away at the break opens the next line again.
      {"abc def \x01ghi jkl\x02", 8, "abc def\n\x01ghi jkl\x02"},
      {"abc defg \x01hij", 8, "abc defg\n\x01hij"},
      {"\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94x", 8,
       "\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\xE2\x80\x94\nx"},
      {"a\n\nb c d e f g h i j", 8, "a\n\nb c d e\nf g h i\nj"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap(c.in, c.w), c.want) << c.in;
}

// An empty needle matches at from as long as from is no more than the haystack length. A negative
// from starts the search at 0. NUL bytes compare like any other byte.
TEST(StrFind, Table) {
  EXPECT_EQ(sfind("abc", "", 3), 3);
  EXPECT_EQ(sfind("abc", "", 4), -1);
  EXPECT_EQ(sfind("abcabc", "bc", -5), 1);
  EXPECT_EQ(sfind("abcabc", "bc", 2), 4);
  EXPECT_EQ(sfind("abcabc", "bcd", 0), -1);
  EXPECT_EQ(sfind("ab", "abc", 0), -1);
  EXPECT_EQ(sfind(std::string("a\0b\0c", 5), std::string("\0c", 2), 0), 3);
  // A needle that almost matches everywhere costs no more than a plain scan.
  std::string hay(400000, 'a'), needle(200000, 'a');
  // A naive search would compare up to about 200000 bytes at each of about 200000 starts, so a
  // slow search shows up as a long test run rather than a failed check.
  needle += 'b';
  EXPECT_EQ(sfind(hay, needle, 0), -1);
  // With the 'b' appended, the only match starts at 400000 - 200000 = 200000, which lies past from
  // = 5.
  hay += 'b';
  EXPECT_EQ(sfind(hay, needle, 5), 200000);
}

// Runs a Python program over input lines (one case a line, escaped) and reads its answer lines.
std::vector<std::string> python_lines(const std::string& program, const std::vector<std::string>& inputs) {
  // mkdtemp fills in the XXXXXX in place, so dir must be a writable array. On failure this returns
  // an empty vector, which the callers' size check reports.
  char dir[] = "/tmp/hctextXXXXXX";
  if (!mkdtemp(dir)) return {};
  std::string in = std::string(dir) + "/in", py = std::string(dir) + "/p.py";
  // The temporary stream is flushed and closed at the end of this statement, before python3 reads
  // the file.
  std::ofstream(py) << program;
  {
    // Binary mode writes the bytes as given, one input per line. The enclosing scope closes the
    // file before the command runs.
    std::ofstream f(in, std::ios::binary);
    for (const std::string& s : inputs) f << s << "\n";
  }
  // The inputs reach the program's standard input through the shell's redirection.
  std::string cmd = "python3 " + py + " < " + in;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  if (!p) return out;
  std::string cur;
  int ch;
  // Splits the output on newlines; a last line without a newline is dropped, and print in the
  // Python programs ends every line.
  while ((ch = fgetc(p)) != EOF) {
    if (ch == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += (char)ch;
    }
  }
  pclose(p);
  // The temporary directory is removed through the shell, and the exit status is ignored.
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) {}
  return out;
}

// Turns hex back into bytes two digits at a time, ignoring an odd final digit. The hex transport
// lets newlines and any other byte pass through the line-based pipe.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += (char)std::stoi(h.substr(i, 2), nullptr, 16);
  return out;
}

// html.unescape, then the fold and white-space rules of running text, on entity-only inputs.
const char* UNESCAPE_PY = R"(import sys, html
FOLD = {0xAD:'',0x200B:'',0x200C:'',0x200D:'',0xFEFF:'',0x200A:' ',0x202F:' ',0x2018:"'",0x2019:"'",
0x201A:"'",0x2032:"'",0x201C:'"',0x201D:'"',0x201E:'"',0x2033:'"',0x2010:'-',0x2011:'-',0x2012:'-',
0x2013:'-',0x2212:'-',0x2014:'--',0x2015:'--',0x2026:'...',0x2022:'*',0x2023:'*',0x25AA:'*',0x25CF:'*',
0x2122:'(TM)',0x2190:'<-',0x2192:'->',0x20AC:'EUR',0xBC:'1/4',0xBE:'3/4'}
WS = {0x0A,0x0D,0x09,0x20,0xA0,0x2002,0x2003,0x2009}
for line in sys.stdin.read().split('\n')[:-1]:
    out, spaced = '', False
    for ch in html.unescape(line):
        c = ord(ch)
        if c in WS:
            if not spaced: out += ' '; spaced = True
            continue
        if c < 32 or c == 127: continue
        f = FOLD.get(c, ch if c < 0x80 or 0xA1 <= c <= 0xFF else '?')
        out += f
        if f: spaced = False
    print(out.encode('utf-8').hex())
)";

// Compares running-text decoding with the Python model on entity-only input. First come each of
// the 103 named entities alone, then 300 strings of one to six parts. Each part is a named entity,
// a decimal reference or a hex reference. Raw text is never generated, so only entity parsing and
// the folding rules are exercised.
TEST(HtmlText, AgreesWithPythonUnescapeOnEntities) {
  static const char* names[] = {"amp", "lt", "gt", "quot", "apos", "nbsp", "copy", "reg", "trade", "hellip",
      "mdash", "ndash", "lsquo", "rsquo", "ldquo", "rdquo", "laquo", "raquo", "bull", "middot", "euro",
      "pound", "yen", "deg", "times", "divide", "larr", "rarr", "shy", "zwnj", "zwj", "ensp", "emsp",
      "thinsp", "eacute", "egrave", "agrave", "aacute", "uuml", "ouml", "auml", "szlig", "ccedil", "ntilde",
      "plusmn", "frac12", "iexcl", "cent", "sect", "not", "sup2", "sup3", "micro", "para", "iquest", "Agrave",
      "Aacute", "Acirc", "Atilde", "Auml", "Aring", "AElig", "Ccedil", "Egrave", "Eacute", "Ecirc", "Euml",
      "Igrave", "Iacute", "Icirc", "Iuml", "Ntilde", "Ograve", "Oacute", "Ocirc", "Otilde", "Ouml", "Oslash",
      "Ugrave", "Uacute", "Ucirc", "Uuml", "Yacute", "acirc", "atilde", "aring", "aelig", "ecirc", "euml",
      "igrave", "iacute", "icirc", "iuml", "ograve", "oacute", "ocirc", "otilde", "oslash", "ugrave",
      "uacute", "ucirc", "yacute", "yuml"};
  // A fixed seed gives the same inputs on every run, so a failure can be reproduced.
  std::mt19937 rng(3);
  // Code points where both read the same: no C1 controls, surrogates or non-characters, which
  // Python maps by its own rules.
  auto pick_cp = [&]() -> uint32_t {
    for (;;) {
      // One draw in four goes to each of these: ASCII, 0xA0..0xFF, 0x2000..0x21FF, or anywhere in
      // 1..0x10FFFF. This makes the folded ranges come up often.
      uint32_t r = rng() % 4;
      uint32_t c = r == 0 ? 1 + rng() % 0x7F : r == 1 ? 0xA0 + rng() % 0x60 : r == 2 ? 0x2000 + rng() % 0x200
                                                                                       : 1 + rng() % 0x10FFFF;
      // Of the low controls only tab, line feed and form feed pass. The (c & 0xFFFE) == 0xFFFE
      // test drops the last two code points of every plane.
      if ((c >= 0x80 && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF) || (c >= 0xFDD0 && c <= 0xFDEF) ||
          (c & 0xFFFE) == 0xFFFE || c == 0x0D || c == 0x0B || c < 9 || (c >= 0x0E && c < 0x20) || c == 0x7F)
        continue;
      return c;
    }
  };
  std::vector<std::string> inputs;
  for (const char* nm : names) inputs.push_back(std::string("&") + nm + ";");
  for (int t = 0; t < 300; t++) {
    std::string s;
    int parts = 1 + rng() % 6;
    for (int i = 0; i < parts; i++) {
      char buf[32];
      uint32_t c = pick_cp();
      switch (rng() % 3) {
        // The continue skips the append below, because this case has already added its text.
        case 0: s += std::string("&") + names[rng() % 103] + ";"; continue;
        // %0*u pads with zeros to a width of 0, 1 or 2, which only changes one-digit values; for
        // example, 9 can print as 09.
        case 1: snprintf(buf, sizeof buf, "&#%0*u;", (int)(rng() % 3), c); break;
        // Hex references use an upper-case X with lower-case digits, or the reverse, so both
        // prefix spellings are covered.
        default: snprintf(buf, sizeof buf, rng() % 2 ? "&#x%X;" : "&#X%x;", c); break;
      }
      s += buf;
    }
    inputs.push_back(s);
  }
  // python3 runs once for all inputs and returns its answers in input order.
  std::vector<std::string> want = python_lines(UNESCAPE_PY, inputs);
  ASSERT_EQ(want.size(), inputs.size()) << "python3 did not answer";
  // The answers are hex-encoded UTF-8, and unhex turns them into bytes to compare with the
  // decoder's output.
  for (size_t i = 0; i < inputs.size(); i++) EXPECT_EQ(decode(inputs[i]), unhex(want[i])) << inputs[i];
}

// Each input line is width:text. Splitting at the first colon lets the text hold colons. Hyphen
// breaking and tab expansion are turned off.
const char* TEXTWRAP_PY = R"(import sys, textwrap
for line in sys.stdin.read().split('\n')[:-1]:
    w, text = line.split(':', 1)
    print('\n'.join(textwrap.wrap(text, int(w), break_on_hyphens=False, expand_tabs=False)).encode().hex())
)";

// On single-spaced ASCII words no longer than the width, greedy wrapping is the same rule as
// textwrap's: both fill each line as far as whole words go.
TEST(StrWrap, AgreesWithPythonTextwrap) {
  std::mt19937 rng(11);
  std::vector<std::string> inputs, texts;
  std::vector<long long> widths;
  for (int t = 0; t < 300; t++) {
    // Widths run from 8 to 37, so no case falls below 8, where the wrapper acts as width 8. Each
    // word is 1..w letters long, so no word needs cutting.
    long long w = 8 + rng() % 30;
    std::string s;
    int words = 1 + rng() % 25;
    for (int i = 0; i < words; i++) {
      if (i) s += ' ';
      int len = 1 + rng() % w;
      for (int j = 0; j < len; j++) s += (char)('a' + rng() % 26);
    }
    widths.push_back(w);
    texts.push_back(s);
    // The width travels in the line, ahead of the colon that the Python side splits on.
    inputs.push_back(std::to_string(w) + ":" + s);
  }
  std::vector<std::string> want = python_lines(TEXTWRAP_PY, inputs);
  ASSERT_EQ(want.size(), inputs.size()) << "python3 did not answer";
  for (size_t i = 0; i < inputs.size(); i++) {
    EXPECT_EQ(wrap(texts[i], widths[i]), unhex(want[i])) << inputs[i];
  }
}

}  // namespace
