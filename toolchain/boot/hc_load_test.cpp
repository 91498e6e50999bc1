#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hc_load.h"

namespace {

// Loads a text as the boot program into fresh tables (a fixture keeps them for the test).
struct Loaded {
  std::string text;
  Op* ops = nullptr; size_t n = 0, cap = 0;
  Block* blocks = nullptr; size_t nb = 0, bcap = 0;
  int rc = 0;
  explicit Loaded(std::string t, int prog = 0) : text(std::move(t)) {
    hc_load_reset();
    rc = hc_load_text(text.data(), text.size(), prog, &ops, &n, &cap, &blocks, &nb, &bcap);
  }
  ~Loaded() { free(ops); free(blocks); hc_load_reset(); }
};

TEST(Load, CrLfLinesLoadLikeLf) {
  Loaded a("block|main|0\r\noutput|_|0\r\n"), b("block|main|0\noutput|_|0\n");
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(a.n, 2u);
  ASSERT_EQ(b.n, 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_STREQ(a.ops[i].tag, b.ops[i].tag);
    EXPECT_STREQ(a.ops[i].a0, b.ops[i].a0);
    EXPECT_EQ(a.ops[i].a1, b.ops[i].a1);
  }
  EXPECT_EQ(a.ops[0].code, OP_BLOCK);
  EXPECT_EQ(a.nb, 1u);
  EXPECT_STREQ(a.blocks[0].name, "main");
}

TEST(Load, TextArgumentEscapes) {
  struct { const char* line; const char* text; } cases[] = {
      {"pulse_str|_|0", ""},        {"pulse_str|%5F|0", "_"},   {"pulse_str|a%zz|0", "a%zz"},
      {"pulse_str|%7c%7C|0", "||"}, {"pulse_str|50%|0", "50%"}, {"pulse_str|a%00b|0", "a"},
      {"pulse_str|%0A%0D|0", "\n\r"}, {"pulse_str|__|0", "__"},
  };
  for (auto c : cases) {
    Loaded l(c.line);
    ASSERT_EQ(l.n, 1u) << c.line;
    EXPECT_STREQ(l.ops[0].a0, c.text) << c.line;
    EXPECT_EQ(l.ops[0].a0len, strlen(c.text));
  }
}

TEST(Load, NumberArgument) {
  struct { const char* line; double a1; } cases[] = {
      {"pulse|_|1e-323", 1e-323}, {"pulse|_|abc", 0}, {"pulse|_|", 0}, {"pulse|_| -2.5x", -2.5},
      {"pulse|_|1e9|7", 1e9},     {"pulse|_|0x10", 16}, {"pulse|_|inf", INFINITY},
      {"pulse|_|007", 7},         {"pulse|_|-12", -12}, {"pulse|_|-", 0}, {"pulse|_|3|", 3},
      {"pulse|_|999999999999999", 999999999999999.0},
      {"pulse|_|12345678901234567", 12345678901234567.0},
      {"pulse|_|-0", -0.0},       {"pulse|_|0", 0.0},   {"pulse|_|+5", 5}, {"pulse|_|5.", 5},
  };
  for (auto c : cases) {
    Loaded l(c.line);
    ASSERT_EQ(l.n, 1u) << c.line;
    EXPECT_EQ(l.ops[0].a1, c.a1) << c.line;
    EXPECT_EQ(std::signbit(l.ops[0].a1), std::signbit(c.a1)) << c.line;
  }
  Loaded nan("pulse|_|nan");
  EXPECT_TRUE(std::isnan(nan.ops[0].a1));
}

TEST(Load, MalformedLinesAreSkipped) {
  Loaded l("nothing here\nonly|one\n\n\r\nblock|main|0\n");
  EXPECT_EQ(l.rc, 0);
  EXPECT_EQ(l.n, 1u);
}

TEST(Load, TextEndsAtItsFirstNul) {
  std::string t("block|main|0\nend||0\n", 20);
  t += std::string("\0pulse|_|1\n", 11);
  Loaded l(t);
  EXPECT_EQ(l.n, 2u);
}

TEST(Load, Envelope) {
  std::string body = "block|main|0\n";
  Loaded ok(std::string("HAZELHC1\0\0\0\x1d", 12) + body);
  EXPECT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.n, 1u);
  Loaded v32(std::string("HAZELHC1\0\0\0\x20", 12) + body);
  EXPECT_EQ(v32.rc, 2);
  EXPECT_EQ(v32.n, 0u);
  EXPECT_NE(strstr(hc_load_error, "op-table version"), nullptr);
  Loaded v0(std::string("HAZELHC1\0\0\0\0", 12) + body);
  EXPECT_EQ(v0.rc, 2);
  Loaded shortv(std::string("HAZELHC1\0\0", 10));
  EXPECT_EQ(shortv.rc, 2);
  EXPECT_NE(strstr(hc_load_error, "header is truncated"), nullptr);
  Loaded none("HAZELHC");  // shorter than the magic: plain text
  EXPECT_EQ(none.rc, 0);
}

TEST(Load, InterningAndSlotIndexes) {
  Loaded l("block|f|0\nhold|x|0\nhold|y|0\nsense|x|0\nsense|z|0\n"
           "block|g|0\nstore|y|0\nload|x|0\nhold|x|0\n");
  ASSERT_EQ(l.rc, 0);
  Op* o = l.ops;
  EXPECT_EQ(o[1].sid, o[8].sid);   // x everywhere
  EXPECT_EQ(o[1].sidx, 0);
  EXPECT_EQ(o[2].sidx, 1);
  EXPECT_EQ(o[3].sidx, 0);
  EXPECT_EQ(o[4].sidx, -1);        // z never bound in f
  EXPECT_EQ(o[6].sidx, 0);         // y first in g
  EXPECT_EQ(o[7].sidx, -1);        // x read in g before it is bound
  EXPECT_EQ(o[8].sidx, 1);
  EXPECT_EQ(o[0].sid, -1);
  EXPECT_EQ(g_nids, 3);
}

TEST(Load, Limits) {
  std::string cell = "block|main|0\n";
  for (int i = 0; i < 257; i++) cell += "hold|v" + std::to_string(i) + "|0\n";
  Loaded many(cell);
  EXPECT_EQ(many.rc, 2);
  EXPECT_STREQ(hc_load_error, "a cell binds more than 256 variables");
  std::string names = "block|main|0\n";
  for (int i = 0; i < 4097; i++) names += "sense|n" + std::to_string(i) + "|0\n";
  Loaded too(names);
  EXPECT_EQ(too.rc, 2);
  EXPECT_STREQ(hc_load_error, "too many distinct variable names (4096)");
  Loaded nocells("pulse|_|1\n", 1);
  EXPECT_EQ(nocells.rc, 2);
  EXPECT_STREQ(hc_load_error, "the program defines no cells");
}

TEST(Load, JunctionsPreferForwardAndStayInTheCell) {
  Loaded l("block|a|0\njunction|_|1\nroute|_|1\njunction|_|1\n"   // 0..3
           "block|b|0\njunction|_|2\nroute|_|1\nroute|_|2\n"       // 4..7
           "block|c|0\njunction|_|1\n");                           // 8..9
  EXPECT_EQ(resolve_junction(l.ops, l.n, 2, 1), 3u);
  EXPECT_EQ(l.ops[2].ji, 3);
  EXPECT_EQ(resolve_junction(l.ops, l.n, 2, 1), 3u);  // remembered
  EXPECT_EQ(resolve_junction(l.ops, l.n, 7, 2), 5u);  // backward
  EXPECT_EQ(resolve_junction(l.ops, l.n, 6, 1), l.n);  // another cell's junction is never reached
  EXPECT_EQ(resolve_junction(l.ops, l.n, 6, NAN), l.n);
}

// The junction rule as stated, one scan per jump: the first junction with the jump's label after
// it in its cell, else the nearest one before it; n when none. A cell runs from the nearest block
// line at or before the jump to the next block line.
size_t junction_by_scan(const Op* ops, size_t n, size_t pc) {
  double label = ops[pc].a1;
  size_t lo = 0, hi = n;
  for (size_t i = pc; i-- > 0;)
    if (ops[i].code == OP_BLOCK) { lo = i; break; }
  for (size_t i = pc + 1; i < n; i++)
    if (ops[i].code == OP_BLOCK) { hi = i; break; }
  for (size_t i = pc + 1; i < hi; i++)
    if (ops[i].code == OP_JUNCTION && ops[i].a1 == label) return i;
  for (size_t i = pc; i-- > lo;)
    if (ops[i].code == OP_JUNCTION && ops[i].a1 == label) return i;
  return n;
}

TEST(Load, LinkedJunctionsMatchTheScanOnRandomCells) {
  // Labels that repeat, NaN (which matches nothing), 0 and -0 (which match each other), and
  // labels found only in other cells.
  const char* labels[] = {"1", "2", "3", "0", "-0", "nan", "2.5", "1e300", "-7"};
  const char* kinds[] = {"junction", "junction", "route", "gate", "pulse", "block"};
  std::mt19937 rng(20240611);
  for (int round = 0; round < 400; round++) {
    std::string text;
    int lines = (int)(rng() % 60);
    bool prelude = rng() % 4 == 0;  // operations ahead of the first block line
    if (!prelude) text += "block|c0|0\n";
    for (int i = 0; i < lines; i++) {
      const char* kind = kinds[rng() % 6];
      const char* mid = strcmp(kind, "block") ? "|_|" : "|c|";
      text += std::string(kind) + mid + labels[rng() % 9] + "\n";
    }
    Loaded l(text);
    ASSERT_EQ(l.rc, 0);
    size_t first_cell = l.nb ? l.blocks[0].first : l.n;
    for (size_t pc = 0; pc < l.n; pc++) {
      if (l.ops[pc].code != OP_ROUTE && l.ops[pc].code != OP_GATE) continue;
      size_t want = junction_by_scan(l.ops, l.n, pc);
      SCOPED_TRACE(text + "at " + std::to_string(pc));
      if (pc > first_cell) {
        EXPECT_EQ(l.ops[pc].ji, want == l.n ? HC_JI_NONE : (int32_t)want);
      }
      EXPECT_EQ(resolve_junction(l.ops, l.n, pc, l.ops[pc].a1), want);
      EXPECT_EQ(resolve_junction(l.ops, l.n, pc, l.ops[pc].a1), want);  // and again, remembered
    }
  }
}

TEST(Load, AJumpNeverLandsInAProgramLoadedLater) {
  // The boot program's last cell loops back to its own junction; a later program's lines ahead
  // of its first block line carry the same label after it in the table.
  std::string boot = "block|main|0\njunction|_|1\nroute|_|1\ngate|_|2\n";
  std::string later = "junction|_|1\njunction|_|2\nblock|p|0\nend||0\n";
  Op* ops = nullptr; size_t n = 0, cap = 0;
  Block* blocks = nullptr; size_t nb = 0, bcap = 0;
  hc_load_reset();
  ASSERT_EQ(hc_load_text(boot.data(), boot.size(), 0, &ops, &n, &cap, &blocks, &nb, &bcap), 0);
  ASSERT_EQ(hc_load_text(later.data(), later.size(), 1, &ops, &n, &cap, &blocks, &nb, &bcap), 0);
  EXPECT_EQ(resolve_junction(ops, n, 2, 1), 1u);
  EXPECT_EQ(resolve_junction(ops, n, 3, 2), n);
  free(ops); free(blocks);
  hc_load_reset();
}

// A name of fewer than `most` pieces drawn from parts ("" too).
template <size_t N>
std::string random_name(std::mt19937& rng, const char* (&parts)[N], unsigned most) {
  std::string s;
  for (int k = (int)(rng() % most); k > 0; k--) s += parts[rng() % N];
  return s;
}

// The dispatch rule as stated, one walk per call: the last cell of the program with the name, else
// the one cell whose name is longer, ends with it and has "." just before that ending.
int32_t cell_by_walk(const Block* b, size_t nb, int32_t prog, const std::string& want) {
  for (size_t i = nb; i-- > 0;)
    if (b[i].prog == prog && want == b[i].name) return (int32_t)i;
  int32_t found = -1;
  for (size_t i = 0; i < nb; i++) {
    std::string name = b[i].name;
    if (b[i].prog != prog || name.size() <= want.size()) continue;
    size_t at = name.size() - want.size();
    if (name[at - 1] == '.' && name.compare(at, std::string::npos, want) == 0) {
      if (found >= 0) return -1;
      found = (int32_t)i;
    }
  }
  return found;
}

TEST(Load, CellIndexMatchesTheWalkAsCellsAreAdded) {
  std::mt19937 rng(7);
  const char* parts[] = {"a", "b", ".", "ab", "R."};
  for (int round = 0; round < 50; round++) {
    hc_load_reset();
    std::vector<std::string> names;
    names.reserve(40);  // the index keeps pointers to the names: they must not move
    std::vector<Block> cells;
    for (int added = 0; added < 40; added++) {
      names.push_back(random_name(rng, parts, 4));
      cells.clear();
      for (size_t i = 0; i < names.size(); i++)
        cells.push_back(Block{names[i].c_str(), 0, (int32_t)(i % 3 == 2), 0});
      for (int q = 0; q < 20; q++) {
        std::string want = random_name(rng, parts, 3);
        int32_t prog = (int32_t)(rng() % 2);
        EXPECT_EQ(hc_cell_find(cells.data(), cells.size(), prog, want.c_str()),
                  cell_by_walk(cells.data(), cells.size(), prog, want))
            << "'" << want << "' among " << cells.size();
      }
    }
  }
  hc_load_reset();
}

// A spawn's rule (and a restored task's, and the fleet's purity walk's in program 0), one walk
// per lookup: the last cell of the program with exactly that name.
int32_t last_by_walk(const Block* b, size_t nb, int32_t prog, const char* want) {
  for (size_t i = nb; i-- > 0;)
    if (b[i].prog == prog && strcmp(b[i].name, want) == 0) return (int32_t)i;
  return -1;
}

// The system picture's rule: the first cell whose name is the very text given.
int32_t at_by_walk(const Block* b, size_t nb, const char* name) {
  for (size_t i = 0; i < nb; i++)
    if (b[i].name == name) return (int32_t)i;
  return -1;
}

TEST(Load, LastCellAndNamedCellMatchTheWalksAsCellsAreAdded) {
  std::mt19937 rng(11);
  const char* parts[] = {"a", "b", ".", "ab"};
  static const char shared[] = "";  // one text for several cells, as cells named "_" have
  for (int round = 0; round < 40; round++) {
    hc_load_reset();
    std::vector<std::string> names;
    names.reserve(60);
    std::vector<Block> cells;
    for (int added = 0; added < 60; added++) {
      names.push_back(random_name(rng, parts, 3));
      cells.clear();
      for (size_t i = 0; i < names.size(); i++)
        cells.push_back(Block{i % 7 == 3 ? shared : names[i].c_str(), 0, (int32_t)(i % 4 == 2) + (int32_t)(i % 9 == 5), 0});
      for (int q = 0; q < 20; q++) {
        std::string want = random_name(rng, parts, 3);
        int32_t prog = (int32_t)(rng() % 3);
        EXPECT_EQ(hc_cell_last(cells.data(), cells.size(), prog, want.c_str()),
                  last_by_walk(cells.data(), cells.size(), prog, want.c_str()))
            << "'" << want << "' in " << prog << " among " << cells.size();
        // A cell's own text, the shared one, or an equal text of another cell's name or none.
        size_t pick = rng() % (cells.size() + 2);
        const char* at = pick < cells.size() ? cells[pick].name : pick == cells.size() ? shared : want.c_str();
        EXPECT_EQ(hc_cell_at(cells.data(), cells.size(), at),
                  at_by_walk(cells.data(), cells.size(), at)) << pick;
      }
    }
  }
  hc_load_reset();
}

// A picture's variable names by their interned id: as the walk of the interned names in order.
TEST(Load, NameIdsMatchTheWalkOfTheInternedNames) {
  std::mt19937 rng(5);
  std::string text = "block|main|0\n";
  std::vector<std::string> asked;
  for (int i = 0; i < 300; i++) {
    std::string name = "v" + std::to_string(rng() % 400);
    text += (i % 3 ? "hold|" : "sense|") + name + "|0\n";
    asked.push_back(name);
    asked.push_back("w" + std::to_string(rng() % 50));
  }
  Loaded l(text);
  ASSERT_EQ(l.rc, 0);
  ASSERT_GT(g_nids, 100);
  for (const std::string& name : asked) {
    int want = -1;
    for (int i = 0; i < g_nids && want < 0; i++)
      if (strcmp(interned_names[i], name.c_str()) == 0) want = i;
    EXPECT_EQ(hc_name_id(name.c_str()), want) << name;
  }
}

TEST(Load, TagsDecodeOnceBothSpellings) {
  const char* pairs[][2] = {{"pulse", "load_float"}, {"pulse_str", "load_string"}, {"sense", "load"},
                            {"hold", "store"}, {"subtract", "sub"}, {"scale", "mul"},
                            {"divide", "div"}, {"threshold_eq", "cmp_eq"}, {"threshold_ne", "cmp_ne"},
                            {"threshold_lt", "cmp_lt"}, {"threshold_le", "cmp_le"},
                            {"threshold_gt", "cmp_gt"}, {"threshold_ge", "cmp_ge"},
                            {"dispatch", "call"}, {"checktype", "checkret"}};
  for (auto& p : pairs) {
    EXPECT_NE(hc_op_code(p[0]), OP_UNKNOWN) << p[0];
    EXPECT_EQ(hc_op_code(p[0]), hc_op_code(p[1])) << p[1];
  }
  struct { const char* tag; uint8_t code; } one[] = {
      {"pulse", OP_PULSE}, {"grow_organ", OP_GROW_ORGAN}, {"read_field", OP_READ_FIELD},
      {"write_field", OP_WRITE_FIELD}, {"grow_list", OP_GROW_LIST}, {"probe", OP_PROBE},
      {"implant", OP_IMPLANT}, {"combine", OP_COMBINE}, {"signal", OP_SIGNAL},
      {"output", OP_OUTPUT}, {"junction", OP_JUNCTION}, {"route", OP_ROUTE}, {"gate", OP_GATE},
      {"builtin", OP_BUILTIN}, {"discard", OP_DISCARD}, {"block", OP_BLOCK}, {"end", OP_END},
      {"cmp_lt", OP_LT}, {"threshold_ge", OP_GE},
      // Near misses are no operation.
      {"Pulse", OP_UNKNOWN}, {"", OP_UNKNOWN}, {"e", OP_UNKNOWN}, {"en", OP_UNKNOWN},
      {"endd", OP_UNKNOWN}, {"gatf", OP_UNKNOWN}, {"threshold_l", OP_UNKNOWN},
      {"threshold_xt", OP_UNKNOWN}, {"junctiom", OP_UNKNOWN}, {"end ", OP_UNKNOWN}};
  for (auto c : one) EXPECT_EQ(hc_op_code(c.tag), c.code) << c.tag;
  Loaded l("bogus|_|0\nbuiltin|nope|2\nbuiltin|x|-1\ngrow_list|_|2.7\n");
  EXPECT_EQ(l.ops[0].code, OP_UNKNOWN);
  EXPECT_EQ(l.ops[1].k, 2);
  EXPECT_EQ(l.ops[1].bfn, nullptr);
  EXPECT_EQ(l.ops[2].k, -1);
  EXPECT_EQ(l.ops[3].k, 2);
}

}  // namespace
