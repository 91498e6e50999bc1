/*
 * Tests the settling simulator on small hand-built grids, then checks the flat SweepPlan against
 * reference_sweep, which applies the sweep rules directly to the grid's own fields, on 2000 random
 * grids. The helpers wire and sw append one part, passing the grid's current count as its first
 * constructor argument. The tests use what add_wire and add_switch return as that part's index.
 */
#include "kelm/simulator.hpp"

#include <gtest/gtest.h>

#include <random>

#include "v2/grid_builder.hpp"

namespace kelm::simulator {
namespace {

using K = SettleResult::Kind;

std::uint32_t wire(Grid& g, WireSource src, std::uint32_t delay = 0) {
    Wire w(g.wire_count(), "w", std::move(src));
    w.delay = delay;
    return g.add_wire(std::move(w));
}

std::uint32_t sw(Grid& g, SwitchKind kind, std::vector<std::uint32_t> inputs, float weight = 1.0f) {
    Switch s(g.switch_count(), "s", kind);
    s.inputs = std::move(inputs);
    s.weight = weight;
    return g.add_switch(std::move(s));
}

TEST(Simulator, GridWithoutSwitchesConvergesAtOnce) {
    Grid g("g");
    wire(g, WireSource::high());
    // There are no switches here, so only the high wire moves: it goes on in sweep 1, but
    // constants never count as a change, so that first sweep already changes nothing.
    EXPECT_EQ(settle(g), (SettleResult{K::Converged, 1}));
    EXPECT_TRUE(g.energized(0));  // the first sweep turns a high wire on
}

TEST(Simulator, NotFeedingItselfOscillates) {
    Grid g("g");
    sw(g, SwitchKind::Not, {0});
    wire(g, WireSource::from_switch(0));
    g.reset();
    // After reset the wire is off, so the Not switch closes and the wire follows; the next sweep
    // opens it again, so no sweep is ever quiet and settling stops at MAX_ITERATIONS.
    EXPECT_EQ(settle(g), (SettleResult{K::Oscillating, MAX_ITERATIONS}));
    // run resets by itself, so it meets the same loop and returns that result as its error.
    auto r = run(g, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (SettleResult{K::Oscillating, 1000}));
}

TEST(Simulator, SwitchesWithoutInputs) {
    Grid g("g");
    sw(g, SwitchKind::And, {});
    sw(g, SwitchKind::Or, {});
    sw(g, SwitchKind::Not, {});
    // With no inputs, And is true, Or is false and Not is true, matching the in.empty() case of
    // reference_sweep.
    EXPECT_TRUE(evaluate_sweep(g));
    EXPECT_TRUE(g.is_closed(0));
    EXPECT_FALSE(g.is_closed(1));
    EXPECT_TRUE(g.is_closed(2));
}

TEST(Simulator, WeightsAndReplay) {
    Grid g("g");
    sw(g, SwitchKind::And, {}, 0.4f);
    sw(g, SwitchKind::And, {}, 0.5f);
    sw(g, SwitchKind::And, {}, 0.51f);
    wire(g, WireSource::replay(1));
    wire(g, WireSource::replay(2));
    g.reset();
    // Switch 0 at weight 0.4 stays open although its logic is true, while 0.5 is enough to close.
    // Replay compares strictly above 0.5, so wire 0 (weight 0.5) stays off and wire 1 (weight
    // 0.51) goes on.
    EXPECT_TRUE(evaluate_sweep(g));
    EXPECT_FALSE(g.is_closed(0));  // too weak to close
    EXPECT_TRUE(g.is_closed(1));
    EXPECT_FALSE(g.energized(0));  // weight 0.5 is not above 0.5
    EXPECT_TRUE(g.energized(1));
}

TEST(Simulator, DelayedWireHoldsBetweenUpdates) {
    Grid g("g");
    std::uint32_t in = wire(g, WireSource::external("x"));
    sw(g, SwitchKind::Or, {in, in});
    std::uint32_t out = wire(g, WireSource::from_switch(0), 2);
    g.reset();
    g.set_external("x", true);
    SweepPlan p = make_plan(g);
    // Sweep 1 takes the closed switch; sweeps 2 and 3 hold whatever the switch does; sweep 4
    // takes the switch again.
    std::vector<bool> want = {true, true, true, false, false, false, false};
    // With delay 2 the countdown reads 2, 1, 0 between takes, so after the take in sweep 4 the
    // next take is sweep 7.
    for (std::size_t k = 0; k < want.size(); ++k) {
        // x drops before sweep 2, so the switch opens in sweep 2 while the wire keeps showing true
        // until sweep 4.
        if (k == 1) g.set_external("x", false);
        bool changed = evaluate_sweep(p, g.state);
        EXPECT_EQ(g.energized(out), want[k]) << "sweep " << k + 1;
        if (k == 2) {
            EXPECT_FALSE(changed);  // a stale value is not a change
        }
    }
}

TEST(Simulator, HalfAdderSettlesAtTheSweepsItShould) {
    auto g = v2::compile(
        "ext a\next b\nout sum\nout carry\n\nwire 1 to sum when a = 1 and b = 0\n"
        "wire 1 to sum when a = 0 and b = 1\nwire 1 to carry when a = 1 and b = 1\n");
    ASSERT_TRUE(g.has_value());
    // run and settle change the grid they are given, so each case starts from a fresh clone.
    Grid copy = g->clone();
    auto r = run(copy, {{"a", true}, {"b", true}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (Outputs{{"sum", false}, {"carry", true}}));
    copy = g->clone();
    // run would reset by itself; here reset and inputs are applied by hand so settle counts sweeps
    // from the rest state.
    copy.reset();
    copy.set_externals({{"a", true}, {"b", true}});
    EXPECT_EQ(settle(copy), (SettleResult{K::Converged, 3}));
    copy = g->clone();
    copy.reset();
    copy.set_externals({{"a", false}, {"b", true}});
    EXPECT_EQ(settle(copy), (SettleResult{K::Converged, 5}));
    EXPECT_EQ(copy.read_output("sum"), true);
}

// The sweep exactly as the rules say it, on the grid's own fields and nothing precomputed: the
// flat plan must agree with it on every grid.
bool reference_sweep(Grid& g) {
    // Every switch's logic is computed before any switch changes, so the order of the switches
    // cannot affect the result.
    std::vector<bool> logic(g.switch_count());
    for (std::size_t s = 0; s < g.switch_count(); ++s) {
        const auto& in = g.switches[s].inputs;
        switch (g.switches[s].kind) {
            case SwitchKind::And:
                logic[s] = true;
                for (auto w : in) logic[s] = logic[s] && g.energized(w);
                break;
            case SwitchKind::Or:
                logic[s] = false;
                for (auto w : in) logic[s] = logic[s] || g.energized(w);
                break;
            case SwitchKind::Not: logic[s] = in.empty() || !g.energized(in[0]); break;
        }
    }
    bool changed = false;
    for (std::uint32_t s = 0; s < g.switch_count(); ++s) {
        bool before = g.is_closed(s);
        // set_logic_condition may leave the switch open even when the logic is true (a weak
        // weight), so change is measured on is_closed before and after, not on the logic.
        g.set_logic_condition(s, logic[s]);
        changed |= before != g.is_closed(s);
    }
    // Wires are updated after all the switches and read their new states, so a value moves one
    // switch further per sweep.
    for (std::uint32_t w = 0; w < g.wire_count(); ++w) {
        const WireSource& src = g.wires[w].source;
        bool before = g.energized(w);
        switch (src.kind) {
            case WireSource::Kind::Switch:
                // While its countdown is nonzero, a delayed wire keeps its value and only counts
                // down, which counts as no change.
                if (g.wires[w].delay > 0 && g.state.wire_hold[w] != 0) {
                    --g.state.wire_hold[w];
                    break;
                }
                // Each take restarts the countdown. With delay 2, a wire takes a value, holds it
                // for two sweeps and takes again on the third. Wires without a delay never touch
                // wire_hold.
                if (g.wires[w].delay > 0) g.state.wire_hold[w] = g.wires[w].delay;
                g.set_energized(w, g.is_closed(std::uint32_t(src.number)));
                changed |= before != g.energized(w);
                break;
            case WireSource::Kind::Replay:
                g.set_energized(w, g.switches[src.number].weight > 0.5f);
                changed |= before != g.energized(w);
                break;
            // High and low are set without counting as a change. External wires keep whatever
            // their inputs set.
            case WireSource::Kind::High: g.set_energized(w, true); break;
            case WireSource::Kind::Low: g.set_energized(w, false); break;
            case WireSource::Kind::External: break;
        }
    }
    return changed;
}

Grid random_grid(std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return static_cast<std::uint32_t>(rng() % n); };
    // There is at least one switch and one wire, so every later pick(nsw) and pick(nw) has a
    // nonempty range.
    std::size_t nsw = 1 + pick(12), nw = 1 + pick(16);
    Grid g("r");
    // The weights straddle the 0.5 limits probed above, and 1.0 is listed twice so it comes up
    // more often. Fatigue is varied as well because a plan snapshots it.
    const float weights[] = {1.0f, 1.0f, 0.4f, 0.5f, 0.51f, 0.6f};
    const float fatigue[] = {0.0f, 0.0f, 0.2f, 0.5f, -1.0f};
    for (std::size_t s = 0; s < nsw; ++s) {
        Switch x(s, "s", static_cast<SwitchKind>(pick(3)));
        for (std::size_t k = pick(5); k > 0; --k) x.inputs.push_back(pick(nw));
        x.weight = weights[pick(6)];
        x.fatigue = fatigue[pick(5)];
        g.add_switch(std::move(x));
    }
    const char* labels[] = {"a", "b", "c"};
    for (std::size_t w = 0; w < nw; ++w) {
        WireSource src;
        switch (pick(6)) {
            case 0: src = WireSource::external(labels[pick(3)]); break;
            case 1: src = WireSource::replay(pick(nsw)); break;
            case 2: src = WireSource::high(); break;
            case 3: src = WireSource::low(); break;
            default: src = WireSource::from_switch(pick(nsw)); break;
        }
        Wire x(w, "w", src);
        // One wire in three gets a delay drawn from 0 to 3, so even these wires can end up with
        // delay 0.
        x.delay = pick(3) == 0 ? pick(4) : 0;
        g.add_wire(std::move(x));
    }
    return g;
}

TEST(Simulator, FlatPlanAgreesWithTheRulesOnRandomGrids) {
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 2000; ++trial) {
        Grid a = random_grid(rng);
        // The countdowns are randomized before reset, which keeps them. Sweeps therefore start
        // mid-hold, including on wires without a delay, whose countdown the rules never touch.
        for (std::uint32_t w = 0; w < a.wire_count(); ++w) a.state.wire_hold[w] = rng() % 3;
        a.reset();
        a.set_externals({{"a", bool(rng() & 1)}, {"b", bool(rng() & 1)}, {"c", bool(rng() & 1)}});
        // b is cloned after the inputs are set, so both grids start equal. The plan drives b.state
        // while reference_sweep works on a.
        Grid b = a.clone();
        SweepPlan plan = make_plan(b);
        for (int k = 0; k < 12; ++k) {
            ASSERT_EQ(evaluate_sweep(plan, b.state), reference_sweep(a)) << trial << "/" << k;
            // The whole state is compared after every sweep, not only the changed flag.
            ASSERT_EQ(a.state.closed, b.state.closed) << trial << "/" << k;
            ASSERT_EQ(a.state.energized, b.state.energized) << trial << "/" << k;
            ASSERT_EQ(a.state.wire_hold, b.state.wire_hold) << trial << "/" << k;
        }
    }
}

TEST(Simulator, PlanListsInputsInFirstAppearanceOrder) {
    Grid g("g");
    wire(g, WireSource::external("b"));
    wire(g, WireSource::low());
    wire(g, WireSource::external("a"));
    wire(g, WireSource::external("b"));
    SweepPlan p = make_plan(g);
    ASSERT_EQ(p.inputs.size(), 2u);
    EXPECT_EQ(p.inputs[0].label, "b");
    EXPECT_EQ(p.inputs[0].wires, (std::vector<std::uint32_t>{0, 3}));
    EXPECT_EQ(p.inputs[1].label, "a");
    // Only the two wires labelled b go on; the low wire and the a wire keep their values.
    set_input(p, g.state, 0, true);
    EXPECT_EQ(g.state.energized, (std::vector<std::uint8_t>{1, 0, 0, 1}));
}

}  // namespace
}  // namespace kelm::simulator
