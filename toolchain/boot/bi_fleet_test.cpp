// The worker decision's parts and the workers' drive cell. The runs themselves (one core and
// workers agreeing, stops, processes) are golden cases under tests/golden/fleet.
#include "hc_fleet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hc_load.h"

namespace {

// Programs loaded into one table, the first as the boot program, as a running floor holds them.
struct Tables {
  std::vector<std::string> texts;
  Vm vm{};
  explicit Tables(std::vector<std::string> t) : texts(std::move(t)) {
    hc_load_reset();
    for (size_t i = 0; i < texts.size(); i++)
      EXPECT_EQ(hc_load_text(texts[i].data(), texts[i].size(), (int)i, &vm.ops, &vm.nops,
                             &vm.opcap, &vm.blocks, &vm.nb, &vm.bcap), 0);
  }
  ~Tables() {
    free(vm.ops);
    free(vm.blocks);
    hc_load_reset();
  }
  std::string why(const char* name) {
    char buf[512];
    const char* r = fw_eligible(&vm, name, buf, sizeof buf);
    return r ? r : "eligible";
  }
};

TEST(FleetDecision, PurityWalk) {
  struct { const char* boot; const char* name; const char* want; } cases[] = {
      {"block|c|0\nbuiltin|abs|1\ndispatch|h|1\noutput|_|0\nend||0\n"
       "block|h|0\nbuiltin|print|1\ndispatch|c|2\nend||0\n", "c", "eligible"},
      {"block|c|0\ndispatch|h|1\nend||0\nblock|h|0\ncall|k|0\nend||0\n"
       "block|k|0\nbuiltin|read_file|1\nend||0\n", "c", "k uses read_file"},
      // Only the operations up to the cell's end count.
      {"block|c|0\nend||0\nbuiltin|read_file|1\n", "c", "eligible"},
      // A builtin is checked by its name even when a cell has that name too.
      {"block|c|0\nbuiltin|args|0\nend||0\nblock|args|0\nend||0\n", "c", "c uses args"},
      // A dispatch to a name no cell has (a bare method name) must be a pure name.
      {"block|c|0\ndispatch|area|0\nend||0\nblock|Circle.area|0\nend||0\n", "c", "c uses area"},
      {"block|c|0\nend||0\n", "d", "no cell named d"},
  };
  for (auto& c : cases) {
    Tables t({c.boot});
    EXPECT_EQ(t.why(c.name), c.want) << c.boot;
  }
}

TEST(FleetDecision, PurityWalkReadsOnlyTheBootProgram) {
  // Workers load the artifact alone: a program loaded later cannot lend the fleet a pure cell
  // of the same name, nor supply a callee that the workers would not have.
  Tables t({"block|c|0\nbuiltin|read_file|1\nend||0\nblock|e|0\ndispatch|h|0\nend||0\n",
            "block|c|0\nbuiltin|abs|1\nend||0\nblock|h|0\nend||0\n"});
  EXPECT_EQ(t.why("c"), "c uses read_file");
  EXPECT_EQ(t.why("e"), "e uses h");
}

// The walk finds each callee (and learns that a builtin's name is no cell's) through the index of
// cell names: a few entries looked at per name (one name, abs, asked for n times, may sit in a
// run of a dozen), not a walk of the cell table per name.
TEST(FleetDecision, PurityWalkWorkGrowsWithTheCells) {
  auto looks = [](int n) {
    char line[128];
    std::string text;
    for (int i = 0; i < n; i++) {
      snprintf(line, sizeof line, "block|c%d|0\nbuiltin|abs|1\ndispatch|c%d|1\noutput|_|0\nend||0\n", i, i + 1);
      text += line;
    }
    snprintf(line, sizeof line, "block|c%d|0\nbuiltin|read_file|1\nend||0\n", n);
    text += line;
    Tables t({text});
    uint64_t before = hc_cell_looks;
    snprintf(line, sizeof line, "c%d uses read_file", n);
    EXPECT_EQ(t.why("c0"), line);
    return hc_cell_looks - before;
  };
  for (int n : {500, 2000}) EXPECT_LE(looks(n), 12u * 2 * n) << n << " cells";
}

TEST(FleetDecision, CompiledLoop) {
  const char* loop = "block|main|0\njunction|_|1\npulse_str|c|0\npulse|_|3\npulse|_|2\n"
                     "builtin|fleet_step|3\ngate|_|2\nbuiltin|fleet_id|0\nbuiltin|fleet_tick|0\n"
                     "dispatch|c|2\ndiscard|_|0\nroute|_|1\njunction|_|2\nend||0\n";
  struct { const char* from; const char* to; bool want; } cases[] = {
      {"", "", true},
      {"dispatch|c|2", "dispatch|c|2.5", true},  // the count taken whole
      {"dispatch|c|2", "call|c|2", false},       // the loader's other spelling is not the loop's
      {"dispatch|c|2", "dispatch|d|2", false},
      {"dispatch|c|2", "dispatch|c|3", false},
      {"discard|_|0\n", "discard|_|0\ndiscard|_|0\n", false},
      {"gate|_|2\n", "", false},
  };
  for (auto& c : cases) {
    std::string text = loop;
    if (*c.from) text.replace(text.find(c.from), strlen(c.from), c.to);
    Tables t({text});
    size_t at = 0;
    while (at < t.vm.nops && strcmp(t.vm.ops[at].a0, "fleet_step") != 0) at++;
    EXPECT_EQ(fw_is_compiled_loop(t.vm.ops, t.vm.nops, at, "c"), c.want) << c.to;
  }
  Tables cut({"block|main|0\nbuiltin|fleet_step|3\ngate|_|2\n"});
  EXPECT_FALSE(fw_is_compiled_loop(cut.vm.ops, cut.vm.nops, 1, "c"));
}

TEST(FleetDecision, ThreadsAsked) {
  struct { const char* v; int want; } cases[] = {
      {nullptr, 0}, {"0", 0}, {"-4", 0}, {"abc", 0}, {"1", 1}, {"3x", 3}, {"100", 64},
      {"  +2", 2}, {"99999999999999999999", 64}, {"", 0},
  };
  for (auto& c : cases) {
    if (c.v) setenv("VEXTRAL_THREADS", c.v, 1); else unsetenv("VEXTRAL_THREADS");
    EXPECT_EQ(fw_asked(), c.want) << (c.v ? c.v : "unset");
  }
  unsetenv("VEXTRAL_THREADS");
}

TEST(FleetWorker, DriveCellCarriesAnyNameWhole) {
  std::string n255(255, 'n');
  const char* names[] = {"c", "a|b%c\nd", "_", "%41", "x\r", "", n255.c_str()};
  for (const char* name : names) {
    char cell[2048];
    size_t len = fw_drive_cell(name, strlen(name), cell, sizeof cell);
    ASSERT_GT(len, 0u);
    Tables t({std::string(cell, len)});
    ASSERT_EQ(t.vm.nb, 1u) << name;
    EXPECT_STREQ(t.vm.blocks[0].name, FW_ENTRY);
    ASSERT_EQ(t.vm.nops, 16u) << name;
    EXPECT_STREQ(t.vm.ops[2].a0, name);   // pulse_str
    EXPECT_STREQ(t.vm.ops[9].a0, name);   // dispatch
    EXPECT_TRUE(fw_is_compiled_loop(t.vm.ops, t.vm.nops, 5, name));
  }
}

}  // namespace
