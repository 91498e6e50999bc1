// The lexer: bytes to tokens with their line and column (columns count characters, not bytes).
#include "stage0.h"

namespace {

// Keywords sit between "|" marks and lex as T_PUNCT, matched by text like punctuation. Words
// missing from the list, such as "limit", stay names.
const char* const kKeywords =
    "|circuit|import|record|layout|cell|test|let|gate|then|else|while|for|in|break|continue|"
    "output|need|give|emit|fleet|cells|ticks|spawn|yield|close|and|or|not|true|false|nil|";

bool is_alpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// c | 32 lowercases a letter, so 'F' and 'f' both give 15.
int hex_val(int c) { return is_digit(c) ? c - '0' : (c | 32) - 'a' + 10; }

struct Lexer {
  const std::string& s;
  int n;
  int i = 0, line = 1, col = 1;
  // Reads past the end give 0, so lookahead like at(i + 1) stays in range. Loops still test i < n,
  // because a NUL byte in the source also reads as 0.
  int at(int k) const { return k < n ? (unsigned char)s[(size_t)k] : 0; }
  // Moves over one byte; a continuation byte does not start a new column.
  void step() {
    int c = at(i);
    if (c == '\n') {
      line++;
      col = 1;
    } else if ((c & 0xC0) != 0x80) {
      col++;
    }
    i++;
  }
  [[noreturn]] void fail(int l, int c, const std::string& m) { throw S0Error{l, c, m}; }
};

}  // namespace

std::vector<S0Tok> s0_lex(const std::string& src) {
  Lexer L{src, (int)src.size()};
  std::vector<S0Tok> toks;
  for (;;) {
    // White space and comments.
    for (;;) {
      int c = L.at(L.i);
      if (L.i < L.n && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
        L.step();
      } else if (c == '/' && L.at(L.i + 1) == '/') {
        while (L.i < L.n && L.at(L.i) != '\n') L.step();
      } else if (c == '/' && L.at(L.i + 1) == '*') {
        // An unclosed comment is reported where it starts.
        int l0 = L.line, c0 = L.col;
        L.step();
        L.step();
        while (L.i < L.n && !(L.at(L.i) == '*' && L.at(L.i + 1) == '/')) L.step();
        if (L.i >= L.n) L.fail(l0, c0, "this comment has no closing */");
        L.step();
        L.step();
      } else {
        break;
      }
    }
    // start and end are byte offsets. The EOF token, with start equal to end equal to n, is always
    // the last token.
    S0Tok t{T_EOF, "", L.line, L.col, L.i, L.i};
    if (L.i >= L.n) {
      toks.push_back(t);
      return toks;
    }
    int c = L.at(L.i);
    if (is_alpha(c)) {
      while (L.i < L.n && (is_alpha(L.at(L.i)) || is_digit(L.at(L.i)))) L.step();
      t.text = src.substr((size_t)t.start, (size_t)(L.i - t.start));
      t.kind = std::string(kKeywords).find("|" + t.text + "|") != std::string::npos ? T_PUNCT
                                                                                    : T_NAME;
    } else if (is_digit(c)) {
      t.kind = T_NUM;
      bool bad = false;
      // "0x" with no hex digit after it is malformed.
      if (c == '0' && (L.at(L.i + 1) == 'x' || L.at(L.i + 1) == 'X')) {
        L.step();
        L.step();
        if (!is_hex(L.at(L.i))) bad = true;
        while (L.i < L.n && is_hex(L.at(L.i))) L.step();
      } else {
        while (L.i < L.n && is_digit(L.at(L.i))) L.step();
        // A fraction needs a digit after the dot, so "1.x" lexes as 1, ".", x.
        if (L.at(L.i) == '.' && is_digit(L.at(L.i + 1))) {
          L.step();
          while (L.i < L.n && is_digit(L.at(L.i))) L.step();
        }
        // An exponent needs a digit after the optional sign: "2e-3" is accepted, while "1e" and
        // "1e+" are not.
        if (L.at(L.i) == 'e' || L.at(L.i) == 'E') {
          int j = L.i + 1;
          if (L.at(j) == '+' || L.at(j) == '-') j++;
          if (!is_digit(L.at(j))) bad = true;
          while (L.i < j) L.step();
          while (L.i < L.n && is_digit(L.at(L.i))) L.step();
        }
      }
      // A number running straight into a letter or digit is refused, as in "12ab" or "0x1g".
      if (bad || is_alpha(L.at(L.i)) || is_digit(L.at(L.i)))
        L.fail(t.line, t.col, "malformed number");
      t.text = src.substr((size_t)t.start, (size_t)(L.i - t.start));
    } else if (c == '"') {
      t.kind = T_STR;
      L.step();
      std::string buf;
      for (;;) {
        if (L.i >= L.n) L.fail(t.line, t.col, "this string has no closing quote");
        int d = L.at(L.i);
        if (d == '"') {
          L.step();
          break;
        }
        if (d == '\\') {
          // An escape's errors point at its backslash.
          int el = L.line, ec = L.col;
          int e = L.at(L.i + 1);
          if (L.i + 1 >= L.n) L.fail(t.line, t.col, "this string has no closing quote");
          if (e == 'n') buf += '\n';
          else if (e == 't') buf += '\t';
          else if (e == 'r') buf += '\r';
          else if (e == '"') buf += '"';
          else if (e == '\\') buf += '\\';
          else if (e == 'x') {
            if (!is_hex(L.at(L.i + 2)) || !is_hex(L.at(L.i + 3)))
              L.fail(el, ec, "\\x needs two hexadecimal digits");
            int v = hex_val(L.at(L.i + 2)) * 16 + hex_val(L.at(L.i + 3));
            // The value must be nonzero, since a text cannot hold NUL.
            if (v == 0) L.fail(el, ec, "a text cannot hold a NUL byte (\\x00)");
            buf += (char)v;
            // These two steps cover the hex digits. The two below cover the backslash and the
            // escape letter.
            L.step();
            L.step();
          } else {
            L.fail(el, ec, "unknown escape in a string (use \\n \\t \\r \\\" \\\\ or \\xHH)");
          }
          L.step();
          L.step();
        } else if (d == 0) {
          L.fail(L.line, L.col, "a text cannot hold a NUL byte");
        } else if (d == '\r' && L.at(L.i + 1) == '\n') {
          L.step();  // a CR before LF is not part of the text
        } else {
          buf += (char)d;
          L.step();
        }
      }
      t.text = buf;
    } else {
      // Two-character operators are tried first, so "<=" is never split. substr stops at the end
      // of the source.
      static const char* const two[] = {"->", "==", "!=", "<=", ">=", "<<", ">>"};
      t.kind = T_PUNCT;
      std::string p2 = src.substr((size_t)L.i, 2);
      for (const char* w : two)
        if (p2 == w) t.text = w;
      if (t.text.empty()) {
        // Any other byte fails: printable ones are shown as characters, the rest as byte numbers.
        if (std::string("(){}[],;:.=<>+-*/%&|^~").find((char)c) == std::string::npos) {
          if (c > 32 && c < 127)
            L.fail(t.line, t.col, std::string("unexpected character '") + (char)c + "'");
          L.fail(t.line, t.col, "unexpected character (byte " + std::to_string(c) + ")");
        }
        t.text = std::string(1, (char)c);
      }
      // Steps once per character of the operator, keeping column and position in step.
      for (size_t k = 0; k < t.text.size(); k++) L.step();
    }
    t.end = L.i;
    toks.push_back(t);
  }
}
