/*
 * Text forms for switch kinds and wire sources, and the Grid's element storage and state.
 * add_switch and add_wire append an element, record its id's position in a map, and grow the
 * matching state vectors so that indices stay parallel. reset sets the wires with a High source,
 * the set_external methods drive wires by external label, and the output readers look up each
 * output's wire index in the energized state.
 */
#include "kelm/grid.hpp"

#include <unordered_set>

#include "kelm/text.hpp"

namespace kelm {

std::string_view to_text(SwitchKind k) {
    switch (k) {
        case SwitchKind::And: return "and";
        case SwitchKind::Or: return "or";
        case SwitchKind::Not: return "not";
    }
    // Reached only when k holds a value outside the three named kinds.
    return "and";
}

std::optional<SwitchKind> switch_kind_from_str(std::string_view s) {
    if (s == "and") return SwitchKind::And;
    if (s == "or") return SwitchKind::Or;
    if (s == "not") return SwitchKind::Not;
    return std::nullopt;
}

std::optional<WireSource> WireSource::from_str(std::string_view s) {
    // Everything after "ext:" becomes the label, including an empty label or one containing
    // spaces.
    if (s.starts_with("ext:")) return external(std::string(s.substr(4)));
    if (s.starts_with("sw:")) {
        // A number that parse_u64 refuses makes the whole source unreadable, rather than falling
        // back to another kind.
        if (auto n = text::parse_u64(s.substr(3))) return from_switch(*n);
        return std::nullopt;
    }
    if (s.starts_with("replay:")) {
        if (auto n = text::parse_u64(s.substr(7))) return replay(*n);
        return std::nullopt;
    }
    if (s == "high") return high();
    if (s == "low") return low();
    return std::nullopt;
}

std::string WireSource::to_text() const {
    switch (kind) {
        case Kind::External: return "ext:" + label;
        case Kind::Switch: return "sw:" + std::to_string(number);
        case Kind::Replay: return "replay:" + std::to_string(number);
        case Kind::High: return "high";
        case Kind::Low: return "low";
    }
    return "low";
}

// Only the field that belongs to the kind is compared, so two High sources are equal whatever
// their label or number holds.
bool operator==(const WireSource& a, const WireSource& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case WireSource::Kind::External: return a.label == b.label;
        case WireSource::Kind::Switch:
        case WireSource::Kind::Replay: return a.number == b.number;
        default: return true;
    }
}

bool Switch::closes(bool logic_holds) const {
    // Fatigue above zero scales the weight down: weight 1.0 with fatigue 0.25 gives strength 0.75,
    // which is then compared with SWITCH_THRESHOLD.
    float strength = fatigue > 0.0f ? weight * (1.0f - fatigue) : weight;
    return logic_holds && strength >= SWITCH_THRESHOLD;
}

// Lineage 0 means none was given and draws the next counter value. A larger explicit lineage
// raises the counter: with the counter at 3, lineage 10 sets it to 10, and the next unassigned
// switch gets 11.
std::uint32_t Grid::add_switch(Switch s) {
    if (s.lineage == 0) {
        s.lineage = ++next_lineage_;
    } else if (s.lineage > next_lineage_) {
        next_lineage_ = s.lineage;
    }
    auto pos = static_cast<std::uint32_t>(switches.size());
    // A repeated id overwrites the map entry, so the map then points at the newest position.
    switch_id_map[s.id] = pos;
    switches.push_back(std::move(s));
    // closed grows together with switches so that state.closed[i] always belongs to switches[i].
    state.closed.push_back(0);
    return pos;
}

std::uint32_t Grid::add_wire(Wire w) {
    auto pos = static_cast<std::uint32_t>(wires.size());
    wire_id_map[w.id] = pos;
    wires.push_back(std::move(w));
    // Each wire adds one entry to energized and one to wire_hold, keeping both the same length as
    // wires.
    state.energized.push_back(0);
    state.wire_hold.push_back(0);
    return pos;
}

void Grid::reset() {
    for (std::size_t i = 0; i < wires.size(); ++i)
        state.energized[i] = wires[i].source.kind == WireSource::Kind::High;
    for (std::size_t i = 0; i < switches.size(); ++i)
        state.closed[i] = switches[i].closes(false);
}

// Every wire carrying the label is driven; a label that no wire carries changes nothing.
void Grid::set_external(std::string_view label, bool on) {
    for (std::size_t i = 0; i < wires.size(); ++i) {
        const std::string* l = wires[i].external_label();
        if (l && *l == label) state.energized[i] = on;
    }
}

// Applied in order, so when a label repeats in the list, its last value wins.
void Grid::set_externals(const std::vector<std::pair<std::string, bool>>& inputs) {
    for (const auto& [label, on] : inputs) set_external(label, on);
}

// The first output with the label answers; std::nullopt means no output has that label.
std::optional<bool> Grid::read_output(std::string_view label) const {
    for (const Output& o : outputs)
        if (o.label == label) return state.energized[o.wire] != 0;
    return std::nullopt;
}

std::vector<std::pair<std::string, bool>> Grid::read_all_outputs() const {
    std::vector<std::pair<std::string, bool>> out;
    out.reserve(outputs.size());
    for (const Output& o : outputs) out.emplace_back(o.label, state.energized[o.wire] != 0);
    return out;
}

// Labels come out in the order they first appear, with repeats dropped. The views in the set point
// into the wires' own strings and are used only during this call.
std::vector<std::string> Grid::external_inputs() const {
    std::vector<std::string> labels;
    std::unordered_set<std::string_view> seen;
    for (const Wire& w : wires) {
        const std::string* l = w.external_label();
        if (l && seen.insert(*l).second) labels.push_back(*l);
    }
    return labels;
}

}  // namespace kelm
