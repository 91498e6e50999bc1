// The grid: switches and wires that refer to each other by position, the labelled outputs, and
// what a pressed package carries with the circuit. The structure (parts, sources, outputs) is kept
// apart from the run state (closed switches, energized wires, delay countdowns), so a run can start
// from a copy of the state alone while the structure stays put.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelm {

// A switch closes only when its strength reaches this.
inline constexpr float SWITCH_THRESHOLD = 0.5f;

enum class SwitchKind : std::uint8_t { And, Or, Not };

std::string_view to_text(SwitchKind k);
std::optional<SwitchKind> switch_kind_from_str(std::string_view s);

// What drives a wire. `number` is a switch position inside a grid (a row id while a reader is
// still collecting rows); `label` is used only by External.
struct WireSource {
    enum class Kind : std::uint8_t { External, Switch, Replay, High, Low };
    Kind kind = Kind::Low;
    std::string label;
    std::uint64_t number = 0;

    static WireSource external(std::string label) { return {Kind::External, std::move(label), 0}; }
    static WireSource from_switch(std::uint64_t n) { return {Kind::Switch, {}, n}; }
    static WireSource replay(std::uint64_t n) { return {Kind::Replay, {}, n}; }
    static WireSource high() { return {Kind::High, {}, 0}; }
    static WireSource low() { return {Kind::Low, {}, 0}; }

    // "ext:" label, "sw:" n, "replay:" n, "high", "low"; nothing for any other text.
    static std::optional<WireSource> from_str(std::string_view s);
    std::string to_text() const;

    bool uses_switch() const { return kind == Kind::Switch || kind == Kind::Replay; }
    friend bool operator==(const WireSource& a, const WireSource& b);
};

struct Switch {
    std::uint64_t id = 0;
    std::string name;
    SwitchKind kind = SwitchKind::And;
    std::vector<std::uint32_t> inputs;   // wire positions the logic reads, in order
    std::vector<std::uint32_t> outputs;  // wire positions the maker recorded; sweeps ignore them
    std::uint64_t lineage = 0;           // 0: numbered by Grid::add_switch
    float weight = 1.0f;
    float rate = 0.0f;
    float fatigue = 0.0f;

    Switch() = default;
    Switch(std::uint64_t id_, std::string name_, SwitchKind kind_)
        : id(id_), name(std::move(name_)), kind(kind_) {}

    // The closing rule: the switch is closed exactly when its logic holds and its strength,
    // weight x (1 - fatigue) when fatigue is above 0 and else the weight, reaches the threshold.
    bool closes(bool logic_holds) const;
};

struct Wire {
    std::uint64_t id = 0;
    std::string name;
    WireSource source;
    std::vector<std::uint32_t> dests;  // switch positions that read it, as the maker recorded
    std::uint32_t delay = 0;           // sweeps a switch-fed wire holds its value after an update
    float delay_ms = 0.0f;             // carried only

    Wire() = default;
    Wire(std::uint64_t id_, std::string name_, WireSource source_)
        : id(id_), name(std::move(name_)), source(std::move(source_)) {}

    const std::string* external_label() const {
        return source.kind == WireSource::Kind::External ? &source.label : nullptr;
    }
};

// One link of a pressed package's receipt chain; the grid only keeps the links in order.
struct CoreReceipt {
    std::uint64_t seq = 0;
    std::uint8_t kind = 0;
    std::uint64_t sweep = 0, switches = 0, wires = 0, close_edges = 0, lineage_count = 0;
    std::array<std::uint8_t, 32> structure{}, prev{};
    friend bool operator==(const CoreReceipt&, const CoreReceipt&) = default;
};

// The ranges law values lie in, each test false for NaN: the drift values, the home gain, rates
// and fatigue in [0, 1]; the home target and the adapt values in (0, 1]; the home tau in [1, 10^6].
inline bool in_unit_closed(float v) { return v >= 0.0f && v <= 1.0f; }
inline bool in_unit_open_low(float v) { return v > 0.0f && v <= 1.0f; }
inline bool in_tau_range(float v) { return v >= 1.0f && v <= 1000000.0f; }

struct DriftLaw {
    float eta = 0, beta = 0, still = 0, keep = 0;
    bool disuse_slow = false;
    friend bool operator==(const DriftLaw&, const DriftLaw&) = default;
};
struct HomeLaw {
    float target = 0, gain = 0, tau = 0;
    friend bool operator==(const HomeLaw&, const HomeLaw&) = default;
};
struct AdaptLaw {
    float rise = 0, recover = 0;
    bool sensory_only = false;
    friend bool operator==(const AdaptLaw&, const AdaptLaw&) = default;
};

struct Output {
    std::uint32_t wire;
    std::string label;
};

// The run state, one entry per switch or wire at its position. Bytes, not bools, so a sweep
// works on plain flat arrays.
struct RunState {
    std::vector<std::uint8_t> closed;     // per switch
    std::vector<std::uint8_t> energized;  // per wire
    std::vector<std::uint32_t> wire_hold; // per wire: the delay countdown
};

struct Grid {
    std::vector<Switch> switches;
    std::vector<Wire> wires;
    std::unordered_map<std::uint64_t, std::uint32_t> wire_id_map, switch_id_map;
    std::vector<Output> outputs;
    std::string name;
    RunState state;
    std::vector<CoreReceipt> receipts;
    std::optional<DriftLaw> law;
    std::optional<HomeLaw> home;
    std::optional<AdaptLaw> adapt;
    std::optional<std::uint32_t> moment;

    Grid() = default;
    explicit Grid(std::string name_) : name(std::move(name_)) {}

    std::uint32_t add_switch(Switch s);
    std::uint32_t add_wire(Wire w);
    std::size_t switch_count() const { return switches.size(); }
    std::size_t wire_count() const { return wires.size(); }

    std::uint64_t lineage_count() const { return next_lineage_; }
    void set_lineage_count(std::uint64_t v) { if (v > next_lineage_) next_lineage_ = v; }
    std::uint64_t close_edges() const { return close_edge_count_; }
    void set_close_edge_count(std::uint64_t v) { close_edge_count_ = v; }

    bool is_closed(std::uint32_t sw) const { return state.closed[sw] != 0; }
    void set_logic_condition(std::uint32_t sw, bool logic_holds) {
        state.closed[sw] = switches[sw].closes(logic_holds);
    }
    bool energized(std::uint32_t w) const { return state.energized[w] != 0; }
    void set_energized(std::uint32_t w, bool on) { state.energized[w] = on; }

    // Rest: High wires on, every other wire off, every switch open; countdowns untouched.
    void reset();
    void set_external(std::string_view label, bool on);
    void set_externals(const std::vector<std::pair<std::string, bool>>& inputs);
    std::optional<bool> read_output(std::string_view label) const;
    std::vector<std::pair<std::string, bool>> read_all_outputs() const;

    // The distinct external labels, in the order of the first wire that carries each.
    std::vector<std::string> external_inputs() const;

    Grid clone() const { return *this; }

private:
    std::uint64_t next_lineage_ = 0;
    std::uint64_t close_edge_count_ = 0;
};

}  // namespace kelm
