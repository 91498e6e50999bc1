/*
 * Checks pic_probe on headers built in memory, svg_num and svg_attr on hand-written inputs, and
 * every cut-short header for reads past the end. The helpers le and be write the low n bytes of a
 * value low byte first or high byte first. png, bmp and jpeg put together small headers from
 * these, with the size fields at the offsets pic_probe reads. The Kinds table gives, for each row,
 * the bytes with the kind, the 0 or 1 answer and both sizes it expects.
 */
#include <gtest/gtest.h>

#include <string>

#include "pic_probe.h"

namespace {

// For example, le(0x0102, 2) gives the bytes 02 01 and be(0x0102, 2) gives 01 02; bits above the n
// bytes are dropped.
std::string le(uint32_t v, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += (char)(v >> (8 * i));
  return r;
}

std::string be(uint32_t v, int n) {
  std::string r;
  for (int i = n - 1; i >= 0; i--) r += (char)(v >> (8 * i));
  return r;
}

const std::string PNG_SIG("\x89PNG\r\n\x1a\n", 8);

// Signature (8), chunk length 13 (4), "IHDR" (4), width, height and five zero bytes: 29 bytes,
// with width at offset 16 and height at 20.
std::string png(uint32_t w, uint32_t h) { return PNG_SIG + be(13, 4) + "IHDR" + be(w, 4) + be(h, 4) + std::string(5, '\0'); }

// Two zero fields, data offset 54, then the info header size. For size 12, 16-bit width and height
// follow, then planes 1 and bit count 24. For other sizes, 32-bit width and height follow. A
// negative height keeps its two's-complement bits through the uint32_t cast, and 8 zero bytes pad
// each form past the 26 bytes pic_probe needs.
std::string bmp(uint32_t info, uint32_t w, int32_t h) {
  std::string r = std::string("BM").append(le(0, 4)).append(le(0, 4)).append(le(54, 4)).append(le(info, 4));
  if (info == 12) return r + le(w, 2) + le((uint32_t)h, 2) + le(1, 2) + le(24, 2) + std::string(8, '\0');
  return r + le(w, 4) + le((uint32_t)h, 4) + std::string(8, '\0');
}

// The two-byte length counts itself and the body: a 14-byte body is written with length 16.
std::string jpeg_seg(uint8_t m, const std::string& body) {
  std::string r(1, '\xff');
  r += (char)m;
  r += be((uint32_t)body.size() + 2, 2);
  return r + body;
}

// Start marker, an APP0 segment, a 0xC4 segment that the probe must step over rather than read as
// a frame, the frame segment (precision 8, height, width, component bytes), then the end marker.
std::string jpeg(uint8_t sof, uint32_t w, uint32_t h) {
  return std::string("\xff\xd8", 2) + jpeg_seg(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) +
         jpeg_seg(0xC4, std::string(20, '\1')) + jpeg_seg(sof, std::string(1, '\x08').append(be(h, 2)).append(be(w, 2)).append("\x03\x01\x22\x00", 4)) +
         std::string("\xff\xd9", 2);
}

struct Case {
  std::string name, data, kind;
  uint32_t w, h;
};

TEST(PicProbe, Kinds) {
  // 21 prolog bytes plus 4100 spaces put "<svg" past the first 4096 bytes, so that row expects no
  // kind.
  std::string long_prolog = "<?xml version='1.0'?>" + std::string(4100, ' ') + "<svg width='5' height='6'/>";
  std::string jcut = jpeg(0xC0, 10, 20);
  // In "gif8 any" only "GIF8" is checked and the size bytes "zz" read as 0x7a7a. In "svg viewBox
  // and height", W = 50 * 300 / 150 = 100. INT32_MIN as a BMP height gives 2147483648.
  Case cases[] = {
      {"empty", "", "", 0, 0},
      {"three bytes", "GIF", "", 0, 0},
      {"png", png(640, 480), "png", 640, 480},
      {"png signature only", PNG_SIG + "0123456789abcde", "png", 0, 0},
      {"gif87a", std::string("GIF87a").append(le(3, 2)).append(le(4, 2)), "gif", 3, 4},
      {"gif89a", std::string("GIF89a").append(le(300, 2)).append(le(65535, 2)).append("rest"), "gif", 300, 65535},
      {"gif8 any", "GIF8zzzzzz", "gif", 0x7a7a, 0x7a7a},
      {"gif short", "GIF89a\1\0\2", "", 0, 0},
      {"bmp core", bmp(12, 7, 9), "bmp", 7, 9},
      {"bmp info", bmp(40, 1000, 2000), "bmp", 1000, 2000},
      {"bmp top-down", bmp(40, 5, -6), "bmp", 5, 6},
      {"bmp most negative", bmp(124, 5, INT32_MIN), "bmp", 5, 2147483648u},
      {"bmp short", bmp(40, 5, 6).substr(0, 25), "", 0, 0},
      {"svg size", "<svg width=\"100\" height=\"50\"></svg>", "svg", 100, 50},
      {"svg viewBox", "\xef\xbb\xbf \n<svg viewBox='0 0 300 150'>", "svg", 300, 150},
      {"svg viewBox and width", "<svg viewBox=\"0,0,300,150\" width='600'>", "svg", 600, 300},
      {"svg viewBox and height", "<svg viewBox=\"0 0 300 150\" height='50'>", "svg", 100, 50},
      {"svg percent", "<svg width='50%'>", "svg", 24, 24},
      {"svg no size", "<svg>", "svg", 24, 24},
      {"svg rounds", "<svg width='10.5' height='1e1'>", "svg", 11, 10},
      {"svg only height", "<svg height='7'>", "svg", 24, 7},
      {"svg quoted >", "<svg data-x='a>b' width='3' height='4'>", "svg", 3, 4},
      {"svg in html", "<!doctype html><p>x</p><svg width=2 height=3 viewBox='0 0 8 4'>", "svg", 8, 4},
      {"svg past 4096", long_prolog, "", 0, 0},
      {"svg not first", "x<svg>", "", 0, 0},
      {"svg huge", "<svg width='1e40' height='1e40'>", "svg", 0, 0},
      {"jpeg baseline", jpeg(0xC0, 640, 480), "jpeg", 640, 480},
      {"jpeg progressive", jpeg(0xC2, 33, 44), "jpeg", 33, 44},
      {"jpeg arithmetic", jpeg(0xC9, 5, 6), "jpeg", 5, 6},
      {"jpeg cut", jcut.substr(0, jcut.find(std::string("\xff\xc0", 2))), "jpeg", 0, 0},
      {"jpeg eoi first", std::string("\xff\xd8\xff\xd9", 4) + std::string(20, '\0'), "jpeg", 0, 0},
      {"jpeg bare", std::string("\xff\xd8\xff\xe0", 4), "jpeg", 0, 0},
      {"text", "hello world", "", 0, 0},
  };
  for (const Case& c : cases) {
    // Outputs start as "x" and 1, so rows that expect "" and 0 show that pic_probe reset them.
    const char* kind = "x";
    uint32_t w = 1, h = 1;
    int r = pic_probe((const uint8_t*)c.data.data(), c.data.size(), &kind, &w, &h);
    EXPECT_EQ(std::string(kind), c.kind) << c.name;
    EXPECT_EQ(r, c.kind.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(w, c.w) << c.name;
    EXPECT_EQ(h, c.h) << c.name;
  }
}

// used is the bytes consumed. A row answering 0 expects the pointer unmoved. " ,\t12," uses 5
// bytes: three separators and two digits, leaving the last comma unread.
TEST(PicProbe, SvgNumbers) {
  struct N {
    const char* t;
    int ok;
    double v;
    size_t used;
  } cases[] = {{"1e3", 1, 1000, 3}, {"1e", 1, 1, 1},     {"1e+", 1, 1, 3},   {"-.5", 1, -0.5, 3},
               {".", 0, 0, 0},      {"-", 0, 0, 0},      {" ,\t12,", 1, 12, 5}, {"2e-2x", 1, 0.02, 4},
               {"1e999", 1, 1e40, 5}, {"+3.25", 1, 3.25, 5}, {"", 0, 0, 0}};
  for (const N& c : cases) {
    const uint8_t* p = (const uint8_t*)c.t;
    const uint8_t* end = p + strlen(c.t);
    double v = -1;
    EXPECT_EQ(svg_num(&p, end, &v), c.ok) << c.t;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.v) << c.t;
    }
    EXPECT_EQ((size_t)(p - (const uint8_t*)c.t), c.used) << c.t;
  }
}

TEST(PicProbe, SvgAttributes) {
  // "xwidth" must be skipped because a letter comes before it. The width inside data's quoted
  // value is found, because a quote comes before it. The spaces around '=' in height are allowed.
  const char* tag = "<svg xwidth='1' data='width=\"7\"' height = \"8\">";
  const uint8_t *t = (const uint8_t*)tag, *te = t + strlen(tag), *ve;
  const uint8_t* v = svg_attr(t, te, "width", &ve);
  ASSERT_TRUE(v);
  EXPECT_EQ(std::string((const char*)v, (size_t)(ve - v)), "7");
  v = svg_attr(t, te, "height", &ve);
  ASSERT_TRUE(v);
  EXPECT_EQ(std::string((const char*)v, (size_t)(ve - v)), "8");
  EXPECT_FALSE(svg_attr(t, te, "viewBox", &ve));
}

// Every prefix of every kind is probed without reading past its end (the sanitizers watch).
TEST(PicProbe, EveryPrefix) {
  for (const std::string& full : {png(1, 2), bmp(40, 3, 4), bmp(12, 3, 4), jpeg(0xC2, 5, 6),
                                  std::string("<svg viewBox='0 0 10 20' width='5'>"), std::string("GIF89a\1\0\2\0")}) {
    for (size_t n = 0; n <= full.size(); n++) {
      std::string cut = full.substr(0, n);
      const char* kind;
      uint32_t w, h;
      // An exact-size heap copy (one byte for the empty prefix) puts any read past n outside the
      // block; the answers themselves are not checked.
      char* heap = new char[n ? n : 1];
      memcpy(heap, cut.data(), n);
      pic_probe((const uint8_t*)heap, n, &kind, &w, &h);
      delete[] heap;
    }
  }
}

}  // namespace
