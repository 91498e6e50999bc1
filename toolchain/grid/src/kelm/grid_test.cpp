/*
 * Checks the grid model with GoogleTest: wire source text forms, the switch closing rule, lineage
 * numbering in add_switch, the id maps, reset with externals and outputs, and the independence of
 * a clone. Each test builds a small Grid by hand and reads its fields back directly.
 */
#include "kelm/grid.hpp"

#include <gtest/gtest.h>

namespace kelm {
namespace {

TEST(WireSource, TextForms) {
    // The rejected forms mark the parser's edges: digits are required after the prefix, a leading
    // plus is allowed but a minus, a space or trailing letters are not, 18446744073709551616 is
    // one past the largest u64, and keywords must match case and colon exactly.
    struct { const char* in; std::optional<WireSource> want; } cases[] = {
        {"ext:a b", WireSource::external("a b")}, {"ext:", WireSource::external("")},
        {"sw:12", WireSource::from_switch(12)},   {"sw:+3", WireSource::from_switch(3)},
        {"replay:0", WireSource::replay(0)},      {"high", WireSource::high()},
        {"low", WireSource::low()},               {"sw:", {}}, {"sw:+", {}}, {"sw:-1", {}},
        {"sw: 1", {}}, {"sw:1a", {}}, {"replay:18446744073709551616", {}}, {"HIGH", {}},
        {"ext", {}}, {"", {}},
    };
    for (auto& c : cases) EXPECT_EQ(WireSource::from_str(c.in), c.want) << c.in;
    EXPECT_EQ(WireSource::from_switch(5).to_text(), "sw:5");
    EXPECT_EQ(WireSource::external("q").to_text(), "ext:q");
    // Equality weighs the kind and the label, so one number under Switch and Replay differs.
    EXPECT_NE(WireSource::from_switch(1), WireSource::replay(1));
    EXPECT_NE(WireSource::external("a"), WireSource::external("b"));
}

TEST(Switch, ClosingRule) {
    // Worked cases: 1.0 x (1 - 0.5) = 0.5 just reaches the 0.5 threshold, while 0.6 x (1 - 0.2) =
    // 0.48 falls short.
    struct { float weight, fatigue; bool closes; } cases[] = {
        {1.0f, 0.0f, true}, {0.4f, 0.0f, false}, {0.5f, 0.0f, true}, {1.0f, 0.5f, true},
        {0.6f, 0.2f, false}, {0.6f, -0.5f, true},  // fatigue at or below 0 leaves the weight
    };
    for (auto& c : cases) {
        Switch s(0, "s", SwitchKind::And);
        s.weight = c.weight;
        s.fatigue = c.fatigue;
        EXPECT_EQ(s.closes(true), c.closes) << c.weight << " " << c.fatigue;
        // Whatever the strength, a switch whose logic fails stays open.
        EXPECT_FALSE(s.closes(false));
    }
}

TEST(Grid, LineageNumbering) {
    Grid g("g");
    // Lineage 0 asks add_switch for a number: the first gets 1, the explicit 7 is kept and raises
    // the count, so the next unnumbered one gets 8.
    for (std::uint64_t l : {0, 7, 0}) {
        Switch s(0, "s", SwitchKind::Or);
        s.lineage = l;
        g.add_switch(s);
    }
    EXPECT_EQ(g.switches[0].lineage, 1u);
    EXPECT_EQ(g.switches[1].lineage, 7u);
    EXPECT_EQ(g.switches[2].lineage, 8u);
    EXPECT_EQ(g.lineage_count(), 8u);
    Switch low(0, "s", SwitchKind::Or);
    low.lineage = 3;
    // A lower explicit lineage, like a lower set_lineage_count, leaves the count alone; only a
    // higher value raises it.
    g.add_switch(low);
    EXPECT_EQ(g.lineage_count(), 8u);
    g.set_lineage_count(5);
    EXPECT_EQ(g.lineage_count(), 8u);
    g.set_lineage_count(20);
    EXPECT_EQ(g.lineage_count(), 20u);
}

TEST(Grid, IdMapsKeepTheLaterElement) {
    Grid g("g");
    EXPECT_EQ(g.add_wire(Wire(9, "a", WireSource::low())), 0u);
    EXPECT_EQ(g.add_wire(Wire(9, "b", WireSource::low())), 1u);
    EXPECT_EQ(g.wire_id_map.at(9), 1u);
    // add_wire also grows the run state, one countdown per wire.
    EXPECT_EQ(g.state.wire_hold.size(), 2u);
}

TEST(Grid, ResetExternalsAndOutputs) {
    Grid g("g");
    g.add_wire(Wire(0, "h", WireSource::high()));
    g.add_wire(Wire(1, "x", WireSource::external("x")));
    g.add_wire(Wire(2, "x2", WireSource::external("x")));
    g.add_wire(Wire(3, "y", WireSource::external("y")));
    g.outputs = {{1, "o"}, {0, "o"}, {3, "p"}};
    g.set_energized(1, true);
    g.state.wire_hold[1] = 4;
    g.reset();
    EXPECT_TRUE(g.energized(0));
    EXPECT_FALSE(g.energized(1));
    EXPECT_EQ(g.state.wire_hold[1], 4u);  // countdowns carry over
    // An unknown label energizes nothing; in set_externals a later pair for a label overrides an
    // earlier one, and one label drives every wire that carries it.
    g.set_external("nobody", true);
    EXPECT_EQ(g.state.energized, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    g.set_externals({{"x", true}, {"y", true}, {"y", false}});
    EXPECT_EQ(g.state.energized, (std::vector<std::uint8_t>{1, 1, 1, 0}));
    EXPECT_EQ(g.read_output("o"), true);  // the first output of the label
    EXPECT_EQ(g.read_output("nope"), std::nullopt);
    EXPECT_EQ(g.external_inputs(), (std::vector<std::string>{"x", "y"}));
    auto all = g.read_all_outputs();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2], (std::pair<std::string, bool>{"p", false}));
}

TEST(Grid, CloneSharesNothing) {
    Grid g("g");
    g.add_wire(Wire(0, "w", WireSource::low()));
    g.add_switch(Switch(0, "s", SwitchKind::Not));
    g.receipts.push_back(CoreReceipt{});
    g.set_close_edge_count(4);
    // The counters travel with the copy; the lineage count is 1 because add_switch numbered the
    // single switch.
    Grid c = g.clone();
    c.wires[0].name = "changed";
    c.set_energized(0, true);
    c.state.closed[0] = 1;
    c.receipts[0].seq = 9;
    EXPECT_EQ(g.wires[0].name, "w");
    EXPECT_FALSE(g.energized(0));
    EXPECT_FALSE(g.is_closed(0));
    EXPECT_EQ(g.receipts[0].seq, 0u);
    EXPECT_EQ(c.close_edges(), 4u);
    EXPECT_EQ(c.lineage_count(), 1u);
}

}  // namespace
}  // namespace kelm
