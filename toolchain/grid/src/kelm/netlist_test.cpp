/*
 * Drives the netlist reader through parse and checks both sides of it: the grids it builds,
 * compared field by field, and the exact text of each fault message. Table-driven cases cover
 * names, accepted edge cases, parse faults and the four law lines. A Python script supplies
 * reference answers for UTF-8 validity and white-space trimming. A last group replays kept fuzz
 * inputs and random mutations of one seed, and requires every accepted grid to pass
 * grid_fuzz::check_grid.
 */
#include "kelm/netlist.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "kelm/text.hpp"

namespace kelm::netlist {
namespace {

// Folds a parse result into one string so a table can compare a single value; an accepted text
// yields "(accepted)", which matches no expected message, so a text that should fail but parses
// shows up as a readable mismatch.
std::string error_of(std::string_view text) {
    auto g = parse(text);
    return g ? std::string("(accepted)") : g.error().message();
}

// A one-switch feedback loop: the not switch reads wire 0 and drives wire 1, and wire 0 is driven
// by that same switch after a delay of 2.
TEST(Netlist, OscillatorExample) {
    auto g = parse("# name: oscillator\nswitch 0  inv  not 0  -> 1\nwire 0  fb  sw:0  delay 2  -> 0\n"
                   "wire 1  out sw:0  ->\noutput 1 pulse\n");
    ASSERT_TRUE(g.has_value()) << g.error().message();
    // The name comes from the "# name:" comment line, not from any directive.
    EXPECT_EQ(g->name, "oscillator");
    ASSERT_EQ(g->switches.size(), 1u);
    EXPECT_EQ(g->switches[0].kind, SwitchKind::Not);
    EXPECT_EQ(g->switches[0].inputs, std::vector<std::uint32_t>{0});
    EXPECT_EQ(g->switches[0].outputs, std::vector<std::uint32_t>{1});
    // The tests expect lineage 1 for the first switch here and 2 for the second switch in
    // IdsTranslate.
    EXPECT_EQ(g->switches[0].lineage, 1u);
    ASSERT_EQ(g->wires.size(), 2u);
    EXPECT_EQ(g->wires[0].delay, 2u);
    EXPECT_EQ(g->wires[0].dests, std::vector<std::uint32_t>{0});
    EXPECT_EQ(g->wires[1].source, WireSource::from_switch(0));
    EXPECT_TRUE(g->wires[1].dests.empty());
    ASSERT_EQ(g->outputs.size(), 1u);
    EXPECT_EQ(g->outputs[0].wire, 1u);
    EXPECT_EQ(g->outputs[0].label, "pulse");
}

// Wires by position: 0 is id 70 "a", 1 is id 5 "b", 2 is id 70 "c"; switches: 0 is id 9, 1 is id
// 3. Wires name switches before those switches appear, which works only because ids are translated
// after the last line.
TEST(Netlist, IdsTranslateToPositions) {
    // Ids need not be contiguous or ordered; a repeated wire id means the later wire, both stay.
    auto g = parse("wire 70 a ext:a -> 9\nwire 5 b high -> 9 3\nwire 70 c sw:3 ->\n"
                   "switch 9 g and 70 5 -> 70\nswitch 3 h or 5 ->\noutput 70 c\noutput 70 again\n");
    ASSERT_TRUE(g.has_value()) << g.error().message();
    ASSERT_EQ(g->wires.size(), 3u);
    // Inputs "70 5" become {2, 1}: id 70 resolves to the later wire at position 2, and id 5
    // resolves to position 1.
    EXPECT_EQ(g->switches[0].inputs, (std::vector<std::uint32_t>{2, 1}));
    // Wire b's dests "9 3" become switch positions {0, 1}.
    EXPECT_EQ(g->wires[1].dests, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(g->wires[2].source, WireSource::from_switch(1));
    EXPECT_EQ(g->outputs[1].wire, 2u);
    // The map keeps only the last position for a repeated id, yet all three wires stay in the
    // list.
    EXPECT_EQ(g->wire_id_map.at(70), 2u);
    EXPECT_EQ(g->switch_id_map.at(3), 1u);
    EXPECT_EQ(g->switches[1].lineage, 2u);
}

// Covers the defaults and the rules of the "# name:" comment line. An empty text or one with no
// name line gives "unnamed". The key is case-sensitive and admits no space before the colon. The
// outer spaces are trimmed and the inner ones kept. A later name line replaces an earlier one
// unless its value is blank. In the last case, the multi-byte sequences around "x" are trimmed
// away like spaces.
TEST(Netlist, Names) {
    struct { const char* text; const char* name; } cases[] = {
        {"", "unnamed"},
        {"\n\n# a comment\n   \n", "unnamed"},
        {"#name:   two  words  \n", "two  words"},
        {"# name: a\n# name: b\n", "b"},
        {"# name: a\n# name:   \n", "a"},
        {"# Name: a\n", "unnamed"},
        {"# name : a\n", "unnamed"},
        {"#\xE3\x80\x80name:\xC2\xA0x\xE2\x80\x83\n", "x"},
    };
    for (auto& c : cases) {
        auto g = parse(c.text);
        ASSERT_TRUE(g.has_value()) << c.text;
        EXPECT_EQ(g->name, c.name) << c.text;
        // None of these texts declares a part, so each accepted grid stays empty.
        EXPECT_TRUE(g->wires.empty() && g->switches.empty());
    }
}

TEST(Netlist, AcceptedEdges) {
    // Empty input and destination lists after the arrow are valid.
    auto g = parse("wire 0 w low ->\nswitch 0 s and ->\n");
    ASSERT_TRUE(g.has_value()) << g.error().message();
    EXPECT_TRUE(g->switches[0].inputs.empty() && g->wires[0].dests.empty());
    // A fifth token other than "delay" leaves the delay 0, even with "delay" after it.
    g = parse("wire 0 w low x delay 4 ->\nwire 1 v low delay 7 junk ->\n");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->wires[0].delay, 0u);
    EXPECT_EQ(g->wires[1].delay, 7u);
    // The arrow may stand inside a token; output lines ignore a fourth token; CR LF reads like LF.
    g = parse("wire 2 w low ->\r\nwire 3 v low ->\r\nswitch 1 s or 2->3\r\noutput +2 lbl extra\r\n");
    ASSERT_TRUE(g.has_value()) << g.error().message();
    // "2->3" splits at the arrow into input id 2 and output id 3, which are wire positions 0 and
    // 1. "+2" is read as id 2, though "+" alone and "-1" are refused in Errors.
    EXPECT_EQ(g->switches[0].inputs, std::vector<std::uint32_t>{0});
    EXPECT_EQ(g->switches[0].outputs, std::vector<std::uint32_t>{1});
    EXPECT_EQ(g->outputs[0].label, "lbl");
    // A replayed number is a switch position, whatever ids the switches have.
    g = parse("switch 40 a and ->\nswitch 41 b and ->\nwire 0 r replay:1 ->\n");
    ASSERT_TRUE(g.has_value()) << g.error().message();
    // replay:1 is not looked up among ids 40 and 41. It stays 1, which is in range because two
    // switches exist.
    EXPECT_EQ(g->wires[0].source, WireSource::replay(1));
    // The largest 32-bit value is the top delay; one more, 4294967296, is refused in Errors.
    g = parse("wire 0 w low delay 4294967295 ->\n");
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->wires[0].delay, 4294967295u);
}

TEST(Netlist, Errors) {
    struct { const char* text; const char* message; } cases[] = {
        {"switch 0 s and 1 2", "line 1: missing '->' in: switch 0 s and 1 2"},
        {"\n  switch 0 s -> 1  \n", "line 2: not enough tokens in: switch 0 s -> 1"},
        {"switch x s and ->", "line 1: bad numeric id 'x'"},
        {"switch -1 s and ->", "line 1: bad numeric id '-1'"},
        {"switch + s and ->", "line 1: bad numeric id '+'"},
        {"switch 18446744073709551616 s and ->", "line 1: bad numeric id '18446744073709551616'"},
        {"switch 0 s nand ->", "line 1: unknown switch kind 'nand'"},
        {"switch 0 s AND ->", "line 1: unknown switch kind 'AND'"},
        {"switch 0 s and 1.0 ->", "line 1: bad numeric id '1.0'"},
        {"switch 0 s and -> 0x1", "line 1: bad numeric id '0x1'"},
        {"switch 0 s and -> 1 # note", "line 1: bad numeric id '#'"},
        {"wire 0 w sw:x ->", "line 1: unknown wire source 'sw:x'"},
        {"wire 0 w bright ->", "line 1: unknown wire source 'bright'"},
        {"wire 0 w low delay ->", "line 1: not enough tokens in: wire 0 w low delay ->"},
        {"wire 0 w low delay 1.5 ->", "line 1: bad numeric id '1.5'"},
        {"wire 0 w low delay 4294967296 ->", "line 1: bad numeric id '4294967296'"},
        {"wire 0 w low delay 1.5 -> q", "line 1: bad numeric id 'q'"},
        {"wire 0 w low", "line 1: missing '->' in: wire 0 w low"},
        {"output 0", "line 1: not enough tokens in: output 0"},
        {"output z lbl", "line 1: bad numeric id 'z'"},
        {"output 3 lbl", "line 0: references unknown wire id 3"},
        {"Switch 0 s and ->", "line 1: unknown directive 'Switch'"},
        {"# fine\ngate 1", "line 2: unknown directive 'gate'"},
        {"switch 0 s and 4 ->", "line 0: references unknown wire id 4"},
        {"wire 0 w sw:9 ->", "line 0: references unknown switch id 9"},
        {"wire 0 w low -> 2", "line 0: references unknown switch id 2"},
        {"wire 0 w sw:9 -> 8", "line 0: references unknown switch id 8"},
        // The first faulty line is the one reported.
        {"bogus\nswitch x", "line 1: unknown directive 'bogus'"},
        // A replay past the switch list is refused on the wire's line.
        {"switch 0 a and ->\n\nwire 7 r replay:1 ->",
         "line 3: wire 7 replays switch position 1, but the grid has 1 switches"},
        {"wire 0 r replay:5 ->", "line 1: wire 0 replays switch position 5, but the grid has 0 switches"},
    };
    // Each case is checked on its own, and a failing one prints its text.
    for (auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(Netlist, LawReasons) {
    // A drift and a home line that are valid on their own, used as prefixes for the duplicate and
    // dependency cases.
    const std::string drift = "law drift eta 0.5 beta 0.5 still 0.5 keep 0.5";
    const std::string home = "law home target 1 gain 0 tau 1000000";
    struct { std::string text; std::string message; } cases[] = {
        {"law", "line 1: bad law: the only law is 'drift' in: law"},
        {"law gravity x 1", "line 1: bad law: the only law is 'drift' in: law gravity x 1"},
        {drift + "\nlaw", "line 2: bad law: a genome declares at most one law of each kind"},
        {"law drift eta 0.5", "line 1: bad law: expected: law drift eta <f> beta <f> still <f> keep <f> [disuse slow|moment] in: law drift eta 0.5"},
        {"law drift eta x beta 0 still 0 keep 0", "line 1: bad law: not a number in: law drift eta x beta 0 still 0 keep 0"},
        {"law drift eta 1.5 beta 0 still 0 keep 0", "line 1: bad law: each value must be in [0, 1] in: law drift eta 1.5 beta 0 still 0 keep 0"},
        {"law drift eta nan beta 0 still 0 keep 0", "line 1: bad law: each value must be in [0, 1] in: law drift eta nan beta 0 still 0 keep 0"},
        {"law drift speed 2 beta 0 still 0 keep 0", "line 1: bad law: each value must be in [0, 1] in: law drift speed 2 beta 0 still 0 keep 0"},
        {"law drift speed 1 beta 0 still 0 keep 0", "line 1: bad law: unknown key in: law drift speed 1 beta 0 still 0 keep 0"},
        {"law drift eta 0 eta 0 still 0 keep 0", "line 1: bad law: a key appears twice in: law drift eta 0 eta 0 still 0 keep 0"},
        {"law drift eta 0 beta 0 still 0 keep 0 disuse fast", "line 1: bad law: disuse is slow or moment in: law drift eta 0 beta 0 still 0 keep 0 disuse fast"},
        {"law drift eta 0 beta 0 disuse slow disuse slow keep 0", "line 1: bad law: a key appears twice in: law drift eta 0 beta 0 disuse slow disuse slow keep 0"},
        {"law drift eta 0 beta 0 still 0 disuse moment", "line 1: bad law: missing a key in: law drift eta 0 beta 0 still 0 disuse moment"},
        {drift + " disuse slow", "line 0: bad law: law drift ... disuse slow needs a law home (it reads the home rate)"},
        {"law home target 0 gain 0 tau 1", "line 1: bad law: a value out of range in: law home target 0 gain 0 tau 1"},
        {"law home target 1 gain 0 tau nan", "line 1: bad law: not a finite number in: law home target 1 gain 0 tau nan"},
        {"law home target 1 gain 0 tau 0.5", "line 1: bad law: a value out of range in: law home target 1 gain 0 tau 0.5"},
        {"law home target 1 gain 2 tau 5", "line 1: bad law: a value out of range in: law home target 1 gain 2 tau 5"},
        {"law home target 1 gain , tau 5", "line 1: bad law: not a number in: law home target 1 gain , tau 5"},
        {"law home target 1 size 0 tau 5", "line 1: bad law: unknown key in: law home target 1 size 0 tau 5"},
        {"law home target 1 target 1 tau 5", "line 1: bad law: a key appears twice in: law home target 1 target 1 tau 5"},
        {"law home target 1 gain 0", "line 1: bad law: expected: law home target <f> gain <f> tau <f> in: law home target 1 gain 0"},
        {home + "\n" + home, "line 2: bad law: a genome declares at most one law of each kind"},
        {"law adapt rise 0 recover 1", "line 1: bad law: each value must be in (0, 1] in: law adapt rise 0 recover 1"},
        {"law adapt rise 1 recover 1 scope some", "line 1: bad law: scope is sensory or all in: law adapt rise 1 recover 1 scope some"},
        {"law adapt rise 1 speed 1", "line 1: bad law: unknown key in: law adapt rise 1 speed 1"},
        {"law adapt rise 1 scope all", "line 1: bad law: missing a key in: law adapt rise 1 scope all"},
        {"law adapt rise 1", "line 1: bad law: expected: law adapt rise <f> recover <f> [scope sensory|all] in: law adapt rise 1"},
        {"law adapt rise 1 recover 1\nlaw adapt rise 1 recover 1", "line 2: bad law: a genome declares at most one law of each kind"},
        {"law moment", "line 1: bad law: expected: law moment <switch name> in: law moment"},
        {"law moment a b", "line 1: bad law: expected: law moment <switch name> in: law moment a b"},
        {"switch 0 a and ->\nswitch 1 a or ->\nlaw moment a", "line 3: bad law: law moment names 'a', which matches 2 switches (need 1)"},
        {"law moment a\n", "line 1: bad law: law moment names 'a', which matches 0 switches (need 1)"},
        {"law moment a\nlaw moment a", "line 2: bad law: a genome declares at most one law of each kind"},
    };
    // A case that parses prints "(accepted)" against its expected message.
    for (auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(Netlist, LawsStored) {
    auto g = parse("law drift eta .5 beta 5. still +1 keep 1e-1 disuse slow\n"
                   "law home target 1 gain 0 tau 1000000\nlaw adapt rise 1 recover 0.25 scope sensory\n"
                   "switch 3 m not ->\nlaw moment m\n");
    ASSERT_FALSE(g.has_value());  // beta 5. is above 1
    // The home law comes first and the drift law with "disuse slow" after it. Acceptance shows the
    // dependency is checked against the whole text, not the lines read so far.
    g = parse("law home target 1 gain 0 tau 1000000\n"
              "law drift eta .5 beta 0 still +1 keep 1e-1 disuse slow\n"
              "law adapt rise 1 recover 0.25 scope sensory\nswitch 3 m not ->\nswitch 4 n not ->\nlaw moment n\n");
    ASSERT_TRUE(g.has_value()) << g.error().message();
    ASSERT_TRUE(g->law && g->home && g->adapt && g->moment);
    // ".5", "+1" and "1e-1" parse as 0.5, 1 and 0.1; "disuse slow" sets the last field to true.
    EXPECT_EQ(*g->law, (DriftLaw{0.5f, 0.0f, 1.0f, 0.1f, true}));
    EXPECT_EQ(*g->home, (HomeLaw{1.0f, 0.0f, 1000000.0f}));
    // "scope sensory" sets the last field to true.
    EXPECT_EQ(*g->adapt, (AdaptLaw{1.0f, 0.25f, true}));
    // "law moment n" stores n's position, 1, not its id 4.
    EXPECT_EQ(*g->moment, 1u);
    g = parse("law adapt rise 1 recover 1\n");
    ASSERT_TRUE(g.has_value());
    // With no scope given, sensory_only is false, and a text with no drift line leaves law empty.
    EXPECT_FALSE(g->adapt->sensory_only);
    EXPECT_FALSE(g->law.has_value());
}

}  // namespace
}  // namespace kelm::netlist

namespace kelm::netlist {
namespace {

// Reads hex digit pairs into bytes; a trailing odd digit is dropped, and std::stoi throws on a
// pair that is not hex.
std::string unhex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

// Python's strict UTF-8 decoder and its reading of Unicode white space, on generated netlists,
// against the engine's UTF-8 check (the loader's) and the reader's name and label.
TEST(NetlistUnicode, AgreesWithPython) {
    // The test skips rather than fails where python3 is absent.
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    std::string script = std::string(VX_GRID_SOURCE_DIR) + "/test/netlist_unicode.py";
    std::string out = ::testing::TempDir() + "netlist_unicode.txt";
    // The script writes one tab-separated row per netlist, and 3000 is that row count, as the
    // check below confirms.
    ASSERT_EQ(std::system(("python3 '" + script + "' 17 3000 >'" + out + "'").c_str()), 0);
    std::ifstream f(out);
    std::string row;
    std::size_t rows = 0, valid = 0;
    while (std::getline(f, row)) {
        ++rows;
        std::vector<std::string> cols;
        // Splits on every tab, empty fields included, so a row with n tabs yields n + 1 columns.
        for (std::size_t at = 0;;) {
            std::size_t tab = row.find('\t', at);
            cols.push_back(row.substr(at, tab == row.npos ? row.npos : tab - at));
            if (tab == row.npos) break;
            at = tab + 1;
        }
        // Column 0 is the netlist text in hex. Column 1 is "invalid", "valid", or the expected
        // name in hex. Column 2 is the expected label in hex.
        std::string text = unhex(cols[0]);
        bool python_valid = cols[1] != "invalid";
        // Validity must agree for every row, before any parsing.
        ASSERT_EQ(text::is_valid_utf8(text), python_valid) << cols[0];
        // Only rows that carry an expected name in hex are parsed; rows marked "valid" are checked
        // for validity alone.
        if (!python_valid || cols[1] == "valid") continue;
        ++valid;
        auto g = parse(text);
        ASSERT_TRUE(g.has_value()) << cols[0] << ": " << g.error().message();
        EXPECT_EQ(g->name, unhex(cols[1])) << cols[0];
        ASSERT_EQ(g->outputs.size(), 1u) << cols[0];
        EXPECT_EQ(g->outputs[0].label, unhex(cols[2])) << cols[0];
    }
    // The bounds on parsed rows keep the generated mix from drifting to all-invalid or all-parsed.
    EXPECT_EQ(rows, 3000u);
    EXPECT_GT(valid, 1000u);
    EXPECT_LT(valid, 2500u);
}

}  // namespace
}  // namespace kelm::netlist

#include <filesystem>
#include <random>

#include "../../fuzz/fuzz_common.hpp"
#include "files.hpp"

namespace kelm::netlist {
namespace {

// The fuzzer's seeds and every input it ever tripped on: a grid or an error, never a fault, and
// every accepted grid settles and writes compiled-grid text that reads back the same.
TEST(NetlistFuzzRegress, SeedsAndCrashCases) {
    // Each kept file must either yield a grid that passes check_grid or a fault with a non-empty
    // message.
    std::size_t files = 0;
    for (const std::filesystem::path& p : grid_fuzz::kept_inputs(VX_GRID_SOURCE_DIR, "netlist")) {
        ++files;
        // A file that cannot be read is parsed as empty text.
        auto g = parse(grid_cli::read_file_bytes(p.string()).value_or(""));
        if (g) {
            EXPECT_TRUE(grid_fuzz::check_grid(*g)) << p;
        } else {
            EXPECT_FALSE(g.error().message().empty()) << p;
        }
    }
    // At least three files must be found, so a wrong source directory cannot pass by yielding
    // none.
    EXPECT_GE(files, 3u);
}

// A short, bounded mutation run over a seed, so every test run, the sanitizer build's too, feeds
// the reader malformed netlists; the long runs are done by hand with libFuzzer.
TEST(NetlistFuzzRegress, BoundedMutations) {
    // The seed uses every directive, every source kind, a delay, a replay and three laws, so
    // mutations can reach each line parser.
    const std::string seed =
        "# name: x\nwire 0 a ext:a -> 0\nwire 1 q sw:0 delay 2 -> 0\nwire 2 r replay:0 ->\n"
        "switch 0 g and 0 1 -> 1\noutput 1 q\nlaw home target 1 gain 0 tau 5\n"
        "law drift eta 0 beta 0 still 0 keep 0 disuse slow\nlaw moment g\n";
    // Fragments chosen to make near-miss syntax, an id past 64 bits, a multi-byte sequence, CR LF,
    // "nan", a sign, and duplicate law and switch lines.
    const char* pieces[] = {" ", "\n", "->", "#", "sw:", "replay:", "ext:", "delay", "9", "18446744073709551616",
                            "\xC2\xA0", "\r\n", "law adapt rise 1 recover 1\n", "switch 5 g or 0 -> 2\n", "nan", "-"};
    // The fixed seed makes every run feed the same 3000 texts, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string s = seed;
        for (int edits = 1 + rng() % 4; edits > 0; --edits) {
            // `at` may equal the size, so inserts can append at the end.
            std::size_t at = rng() % (s.size() + 1);
            switch (rng() % 3) {
                case 0: s.insert(at, pieces[rng() % std::size(pieces)]); break;
                // std::string::erase clamps its count, so removing near the end stays in bounds.
                case 1: if (at < s.size()) s.erase(at, 1 + rng() % 6); break;
                default: if (at < s.size()) s[at] = static_cast<char>(rng()); break;
            }
        }
        // A refused text passes; parse only has to return without fault, and any grid it accepts
        // must pass check_grid.
        auto g = parse(s);
        if (g) {
            ASSERT_TRUE(grid_fuzz::check_grid(*g)) << s;
        }
    }
}

}  // namespace
}  // namespace kelm::netlist
