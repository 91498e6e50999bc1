// The picture probe: PNG, GIF, BMP, SVG and JPEG headers, tried in that order.
#include "pic_probe.h"

#include <cmath>
#include <cstring>

namespace {

uint32_t be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint32_t le16(const uint8_t* p) { return (uint32_t)p[1] << 8 | p[0]; }
uint32_t le32(const uint8_t* p) { return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]; }

// svg_num also skips commas besides these four.
bool svg_sp(uint8_t c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Rounds half up and keeps the low 32 bits of the 64-bit whole number; values that are not finite
// or too large for 64 bits give 0.
uint32_t round_size(double v) {
  // 10.5 gives floor(11.0) = 11. The range check keeps the int64_t cast defined: 1e40 fails it and
  // gives 0.
  double r = std::floor(v + 0.5);
  if (!(r >= -9.2e18 && r <= 9.2e18)) return 0;
  return (uint32_t)(uint64_t)(int64_t)r;
}

// The size of an SVG picture from its first "<svg" tag.
void svg_size(const uint8_t* d, size_t n, const uint8_t* tag, uint32_t* w, uint32_t* h) {
  // Finds the tag's '>' outside quotes, so data-x='a>b' does not end the tag; with no '>', te
  // reaches the end of the whole data.
  const uint8_t *te = tag, *end = d + n;
  uint8_t q = 0;
  for (; te < end; te++) {
    if (q) {
      if (*te == q) q = 0;
    } else if (*te == '"' || *te == '\'') {
      q = *te;
    } else if (*te == '>') {
      break;
    }
  }
  const uint8_t* ve;
  double vb[4];
  bool has_vb = false;
  if (const uint8_t* v = svg_attr(tag, te, "viewBox", &ve)) {
    int k = 0;
    while (k < 4 && svg_num(&v, ve, &vb[k])) k++;
    // The viewBox counts only with four numbers and a positive width and height.
    has_vb = k == 4 && vb[2] > 0 && vb[3] > 0;
  }
  double dim[2] = {0, 0};
  bool has[2] = {false, false};
  const char* names[2] = {"width", "height"};
  for (int i = 0; i < 2; i++)
    if (const uint8_t* v = svg_attr(tag, te, names[i], &ve))
      has[i] = svg_num(&v, ve, &dim[i]) && !(v < ve && *v == '%');
  double W, H;
  // Both sides given win. With a viewBox and one side, the other is scaled: viewBox 0 0 300 150
  // with width 600 gives H = 600 * 150 / 300 = 300. With neither, each missing side is 24.
  if (has[0] && has[1] && dim[0] > 0 && dim[1] > 0) {
    W = dim[0], H = dim[1];
  } else if (has_vb) {
    W = vb[2], H = vb[3];
    if (has[0] && dim[0] > 0) W = dim[0], H = dim[0] * vb[3] / vb[2];
    else if (has[1] && dim[1] > 0) H = dim[1], W = dim[1] * vb[2] / vb[3];
  } else {
    W = has[0] && dim[0] > 0 ? dim[0] : 24;
    H = has[1] && dim[1] > 0 ? dim[1] : 24;
  }
  *w = round_size(W);
  *h = round_size(H);
}

}  // namespace

const uint8_t* svg_attr(const uint8_t* t, const uint8_t* te, const char* name, const uint8_t** vend) {
  size_t nl = strlen(name);
  for (const uint8_t* q = t; q + nl + 1 < te; q++) {
    if (memcmp(q, name, nl)) continue;
    // The name must start the tag or follow whitespace or a quote, so "xwidth" does not match
    // "width".
    if (q != t && !(svg_sp(q[-1]) || q[-1] == '\'' || q[-1] == '"')) continue;
    const uint8_t* p = q + nl;
    while (p < te && svg_sp(*p)) p++;
    if (p >= te || *p != '=') continue;
    p++;
    while (p < te && svg_sp(*p)) p++;
    // Unquoted values are passed over: width=2 height=3 leaves only the viewBox to size the
    // picture.
    if (p >= te || (*p != '"' && *p != '\'')) continue;
    uint8_t quote = *p++;
    const uint8_t* e = p;
    while (e < te && *e != quote) e++;
    *vend = e;
    return p;
  }
  return nullptr;
}

int svg_num(const uint8_t** pp, const uint8_t* end, double* out) {
  const uint8_t* p = *pp;
  while (p < end && (*p == ' ' || *p == ',' || *p == '\n' || *p == '\t' || *p == '\r')) p++;
  if (p >= end) return 0;
  double sign = 1, v = 0;
  // Digits before and after an optional '.' must total at least one, so "." and "-" answer 0.
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  int digits = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0'), digits++;
  if (p < end && *p == '.') {
    const uint8_t* dot = p++;
    double wt = 0.1;
    int fd = 0;
    while (p < end && *p >= '0' && *p <= '9') v += (*p++ - '0') * wt, wt *= 0.1, fd++;
    digits += fd;
    if (!digits) p = dot;
  }
  if (!digits) return 0;
  // The exponent is taken only when 'e' is followed by a sign or digit: "1e" gives 1 using one
  // byte, and "1e+" uses three with exponent 0.
  if (end - p >= 2 && (*p == 'e' || *p == 'E') && (p[1] == '+' || p[1] == '-' || (p[1] >= '0' && p[1] <= '9'))) {
    p++;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    long ex = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      // Accumulation stops once ex reaches 40, so a long run of digits cannot overflow; the clamp
      // then makes 1e999 read as 1e40.
      if (ex < 40) ex = ex * 10 + (*p - '0');
      p++;
    }
    if (ex > 40) ex = 40;
    double pw = 1;
    for (long i = 0; i < ex; i++) pw *= 10;
    v = neg ? v / pw : v * pw;
  }
  *out = sign * v;
  *pp = p;
  return 1;
}

int pic_probe(const uint8_t* d, size_t n, const char** kind, uint32_t* w, uint32_t* h) {
  *kind = "";
  *w = *h = 0;
  static const uint8_t PNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && !memcmp(d, PNG, 8)) {
    *kind = "png";
    // Data of 8 to 23 bytes is still PNG, with size 0.
    if (n >= 24) *w = be32(d + 16), *h = be32(d + 20);
    return 1;
  }
  if (n >= 10 && !memcmp(d, "GIF8", 4)) {
    *kind = "gif";
    *w = le16(d + 6), *h = le16(d + 8);
    return 1;
  }
  if (n >= 26 && d[0] == 'B' && d[1] == 'M') {
    *kind = "bmp";
    // A header size of 12 has 16-bit fields. Other sizes hold a signed 32-bit height that is
    // negative for top-down rows; 0u - sh takes its magnitude without signed overflow, so
    // INT32_MIN gives 2147483648.
    if (le32(d + 14) == 12) {
      *w = le16(d + 18), *h = le16(d + 20);
    } else {
      *w = le32(d + 18);
      int32_t sh = (int32_t)le32(d + 22);
      *h = sh < 0 ? 0u - (uint32_t)sh : (uint32_t)sh;
    }
    return 1;
  }
  // Within the first 4096 bytes, after an optional UTF-8 byte order mark and whitespace, the first
  // byte must be '<'. "<svg" may then sit anywhere in those bytes, as after a doctype, but
  // "x<svg>" fails.
  size_t look = n < 4096 ? n : 4096, p = 0;
  if (look >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) p = 3;
  while (p < look && svg_sp(d[p])) p++;
  if (n >= 4 && p < look && d[p] == '<') {
    const uint8_t* tag = look >= 4 ? (const uint8_t*)memmem(d, look, "<svg", 4) : nullptr;
    if (tag) {
      *kind = "svg";
      svg_size(d, n, tag, w, h);
      return 1;
    }
  }
  if (n >= 4 && d[0] == 0xFF && d[1] == 0xD8) {
    *kind = "jpeg";
    size_t q = 2;
    // q + 9 < n keeps bytes up to q + 8 readable. Fill bytes and standalone markers advance by 1
    // or 2. The frame markers (C0 to CF except C4, C8, CC) give the height at q + 5 and the width
    // at q + 7. Any other segment is skipped by 2 plus its length: an APP0 of length 16 moves q by
    // 18.
    while (q + 9 < n) {
      if (d[q] != 0xFF) {
        q++;
        continue;
      }
      uint8_t m = d[q + 1];
      if (m == 0xFF) {
        q++;
      } else if (m == 0x00 || m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {
        q += 2;
      } else if (m == 0xD9) {
        break;
      } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
        *h = be16(d + q + 5);
        *w = be16(d + q + 7);
        break;
      } else {
        q += 2 + be16(d + q + 2);
      }
    }
    return 1;
  }
  return 0;
}
