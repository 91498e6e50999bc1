/*
 * Compiles a Grid into a SweepPlan and steps a RunState with it until nothing changes. make_plan
 * sorts the switches by shape: fixed, copy, not, two-input and n-input. It sorts the wires by
 * source: fed, delayed, replayed, constant and external. It also records each wire's rest value
 * and groups external wires by label. A sweep first sets every switch from the wires, then every
 * fed, delayed, replayed and constant wire from the switches. settle repeats sweeps until one
 * changes nothing or MAX_ITERATIONS is reached. The Grid overloads rebuild the plan on every call,
 * and run sequences reset, externals, settle and output reading.
 */
#include "kelm/simulator.hpp"

#include <algorithm>
#include <unordered_map>

namespace kelm::simulator {

SweepPlan make_plan(const Grid& grid) {
    SweepPlan p;
    p.switch_count = grid.switches.size();
    p.wire_count = grid.wires.size();
    for (std::uint32_t s = 0; s < grid.switches.size(); ++s) {
        const Switch& sw = grid.switches[s];
        const auto& in = sw.inputs;
        // A switch for which closes(true) is false is pinned open (0) and never reads its inputs.
        if (!sw.closes(true)) {
            p.fixed_switches.push_back({s, 0});
            continue;
        }
        switch (sw.kind) {
            case SwitchKind::Not:
                // A not with no inputs is pinned closed, as the negation of an empty input.
                if (in.empty()) p.fixed_switches.push_back({s, 1});
                else p.not1.push_back({s, in[0]});
                break;
            case SwitchKind::And:
            case SwitchKind::Or: {
                bool is_and = sw.kind == SwitchKind::And;
                if (in.empty()) {
                    // An and with no inputs is pinned closed (1) and an or with none is pinned
                    // open (0), matching the empty-input identities of & and |.
                    p.fixed_switches.push_back({s, std::uint8_t(is_and)});
                } else if (in.size() == 1 || (in.size() == 2 && in[0] == in[1])) {
                    p.copy1.push_back({s, in[0]});
                } else if (in.size() == 2) {
                    (is_and ? p.and2 : p.or2).push_back({s, in[0], in[1]});
                } else {
                    // Wider fan-ins share one flat array: a switch whose inputs {4, 5, 6} land at
                    // offset 7 is stored as {s, 7, 3}.
                    auto first = static_cast<std::uint32_t>(p.fan_in.size());
                    p.fan_in.insert(p.fan_in.end(), in.begin(), in.end());
                    (is_and ? p.and_n : p.or_n)
                        .push_back({s, first, static_cast<std::uint32_t>(in.size())});
                }
                break;
            }
        }
    }
    // Rest values are what reset loads into the wires; only High wires rest at 1.
    p.rest.assign(grid.wires.size(), 0);
    std::unordered_map<std::string_view, std::size_t> input_index;
    for (std::uint32_t w = 0; w < grid.wires.size(); ++w) {
        const Wire& wire = grid.wires[w];
        const WireSource& src = wire.source;
        // For Switch and Replay sources the number is a switch position; the other kinds leave sw
        // unused.
        auto sw = static_cast<std::uint32_t>(src.number);
        switch (src.kind) {
            case WireSource::Kind::Switch:
                if (wire.delay == 0) p.fed.push_back({w, sw});
                else p.delayed.push_back({w, sw, wire.delay});
                break;
            case WireSource::Kind::Replay:
                // A replay wire's value is fixed when the plan is built, from whether that
                // switch's weight exceeds 0.5.
                p.replayed.push_back({w, std::uint8_t(grid.switches[sw].weight > 0.5f)});
                break;
            case WireSource::Kind::High:
                p.constants.push_back({w, 1});
                p.rest[w] = 1;
                break;
            case WireSource::Kind::Low:
                p.constants.push_back({w, 0});
                break;
            case WireSource::Kind::External: {
                // Wires sharing a label join one input, numbered in the order each label first
                // appears.
                auto [it, fresh] = input_index.try_emplace(src.label, p.inputs.size());
                if (fresh) p.inputs.push_back({src.label, {}});
                p.inputs[it->second].wires.push_back(w);
                break;
            }
        }
    }
    return p;
}

// Returns true if any switch or wire changed; all values are 0 or 1, so XOR-ing old with new and
// OR-ing into diff flags any flip.
bool evaluate_sweep(const SweepPlan& p, RunState& st) {
    const std::uint8_t* e = st.energized.data();
    std::uint8_t* c = st.closed.data();
    // Switches read only wires, and wires change only below, so every switch is decided from the
    // wires as they stood at the start of the sweep even though each is written at once.
    unsigned diff = 0;
    for (auto g : p.fixed_switches) { diff |= c[g.at] ^ g.value; c[g.at] = g.value; }
    for (auto g : p.copy1) { std::uint8_t v = e[g.a]; diff |= c[g.sw] ^ v; c[g.sw] = v; }
    for (auto g : p.not1) { std::uint8_t v = e[g.a] ^ 1; diff |= c[g.sw] ^ v; c[g.sw] = v; }
    for (auto g : p.and2) { std::uint8_t v = e[g.a] & e[g.b]; diff |= c[g.sw] ^ v; c[g.sw] = v; }
    for (auto g : p.or2) { std::uint8_t v = e[g.a] | e[g.b]; diff |= c[g.sw] ^ v; c[g.sw] = v; }
    const std::uint32_t* fan = p.fan_in.data();
    for (auto g : p.and_n) {
        std::uint8_t v = 1;
        for (std::uint32_t k = 0; k < g.count; ++k) v &= e[fan[g.first + k]];
        diff |= c[g.sw] ^ v;
        c[g.sw] = v;
    }
    for (auto g : p.or_n) {
        std::uint8_t v = 0;
        for (std::uint32_t k = 0; k < g.count; ++k) v |= e[fan[g.first + k]];
        diff |= c[g.sw] ^ v;
        c[g.sw] = v;
    }
    std::uint8_t* en = st.energized.data();
    for (auto f : p.fed) { std::uint8_t v = c[f.sw]; diff |= en[f.wire] ^ v; en[f.wire] = v; }
    std::uint32_t* hold = st.wire_hold.data();
    for (auto d : p.delayed) {
        // A delayed wire takes its switch's value when its hold is 0, then holds for `delay`
        // sweeps. With delay 2 it updates on sweeps 1, 4, 7 and so on.
        if (hold[d.wire] != 0) {
            --hold[d.wire];  // holds its value; a stale value is not a change
        } else {
            hold[d.wire] = d.delay;
            std::uint8_t v = c[d.sw];
            diff |= en[d.wire] ^ v;
            en[d.wire] = v;
        }
    }
    // Replay values are rewritten every sweep, but they count as a change only the first time.
    for (auto r : p.replayed) { diff |= en[r.at] ^ r.value; en[r.at] = r.value; }
    // Constants are rewritten without adding to diff.
    for (auto k : p.constants) en[k.at] = k.value;
    return diff != 0;
}

// k counts sweeps, including the quiet one: Converged with 1 means the first sweep changed
// nothing.
SettleResult settle(const SweepPlan& plan, RunState& state) {
    for (std::uint32_t k = 1; k <= MAX_ITERATIONS; ++k)
        if (!evaluate_sweep(plan, state)) return {SettleResult::Kind::Converged, k};
    return {SettleResult::Kind::Oscillating, MAX_ITERATIONS};
}

void reset(const SweepPlan& plan, RunState& state) {
    // Wires go back to their rest values and every switch to open.
    std::copy(plan.rest.begin(), plan.rest.end(), state.energized.begin());
    std::fill(state.closed.begin(), state.closed.end(), 0);
}

void set_input(const SweepPlan& plan, RunState& state, std::size_t i, bool on) {
    // i is a position in plan.inputs; every wire carrying that label is set.
    for (std::uint32_t w : plan.inputs[i].wires) state.energized[w] = on;
}

// Builds a fresh plan on each call, so repeated sweeps through this overload pay for make_plan
// every time.
bool evaluate_sweep(Grid& grid) { return evaluate_sweep(make_plan(grid), grid.state); }

SettleResult settle(Grid& grid) { return settle(make_plan(grid), grid.state); }

std::expected<Outputs, SettleResult> run(Grid& grid,
                                         const std::vector<std::pair<std::string, bool>>& inputs) {
    // Externals are applied after the reset so it cannot overwrite them; a run that does not
    // converge returns its SettleResult as the error.
    grid.reset();
    grid.set_externals(inputs);
    SettleResult r = settle(grid);
    if (!r.converged()) return std::unexpected(r);
    return grid.read_all_outputs();
}

}  // namespace kelm::simulator
