// The system picture's fields: picture numbers keep every double's bits, typed values, nesting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "bi_test_util.h"
#include "hc_image.h"

static std::string num_field(double v) {
  Sb sb;
  img_num(sb, v);
  return std::string(sb.p, sb.n);
}

TEST(Image, Numbers) {
  struct Row {
    double v;
    const char* text;
  };
  // 1e15 sits at the bound and so goes to hex, as does -0.
  for (const Row& r : std::vector<Row>{{3, "i3;"},
                                       {-7, "i-7;"},
                                       {999999999999999, "i999999999999999;"},
                                       {0.5, "x3fe0000000000000;"},
                                       {-0.0, "x8000000000000000;"},
                                       {1e15, "x430c6bf526340000;"},
                                       {0, "i0;"}}) {
    EXPECT_EQ(num_field(r.v), r.text) << r.v;
  }
  // The hex form keeps every bit, including NaN, the infinities and the sign of -0.
  for (double v : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL, -0.0, 1e300,
                   -1e-300, 0.1, 123456789.0}) {
    std::string t = num_field(v);
    Rd r(t.data(), t.size());
    double back = img_rd_num(r);
    EXPECT_FALSE(r.bad) << t;
    EXPECT_EQ(memcmp(&back, &v, 8), 0) << t;
  }
  // Damaged: 15 digits, a missing ';', an unknown tag, an empty integer, and a non-hex digit.
  for (const char* bad : {"x3FE000000000000;", "x3fe0000000000000", "y1;", "i;", "x3fe000000000000g;"}) {
    Rd r(bad, strlen(bad));
    img_rd_num(r);
    EXPECT_TRUE(r.bad) << bad;
  }
  // Upper-case hex digits are accepted.
  Rd upper("x3FE0000000000000;", 18);
  EXPECT_EQ(img_rd_num(upper), 0.5);
}

TEST(Image, Values) {
  Val l = list_of({1, 2});
  Sb sb;
  img_val(sb, l);
  img_val(sb, v_nil());
  Val s = v_str("a;b");
  img_val(sb, s);
  // A string is written with its length, so the ';' inside "a;b" does not end it.
  EXPECT_EQ(std::string(sb.p, sb.n), "L2:Fi1;Fi2;NS3:a;b");
  Rd r(sb.p, sb.n);
  Val back = img_rd_val(r);
  EXPECT_EQ(show(back), "[1, 2]");
  v_free(&back);
  back = img_rd_val(r);
  EXPECT_EQ(back.tag, V_NIL);
  back = img_rd_val(r);
  EXPECT_EQ(show(back), "\"a;b\"");
  v_free(&back);
  EXPECT_FALSE(r.bad);
  v_free(&l);
  v_free(&s);
}

// A list nested 200 levels below the value reads back; 201 levels is damaged.
TEST(Image, Nesting) {
  for (int levels : {200, 201}) {
    std::string t;
    for (int i = 0; i < levels; i++) t += "L1:";
    t += "N";
    Rd r(t.data(), t.size());
    Val v = img_rd_val(r);
    EXPECT_EQ(r.bad, levels > 200) << levels;
    v_free(&v);
  }
  // Five items need at least five bytes, and only "N" is left.
  Rd r("L5:N", 4);  // a count above the bytes left
  img_rd_val(r);
  EXPECT_TRUE(r.bad);
}
