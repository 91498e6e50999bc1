/*
 * Reads netlist text into a Grid in two phases. First, each line that is not blank or a '#'
 * comment becomes a raw record (switch, wire, output, or one law of each kind), keyed by the ids
 * as written; the first fault ends the read with a ParseError holding a kind, a line, and text or
 * an id, which message() renders. Second, the grid is built wires first through add_wire and
 * add_switch, and written ids are resolved to positions through the grid's id maps. Replay
 * numbers, the drift law's need for a home law, and the moment law's switch name are checked last.
 */
#include "kelm/netlist.hpp"

#include <cmath>
#include <optional>

#include "kelm/fmt.hpp"
#include "kelm/text.hpp"

namespace kelm::netlist {

namespace {

using text::tokens;
using text::trim;
using Kind = ParseError::Kind;
using Toks = std::vector<std::string_view>;

std::unexpected<ParseError> fail(Kind k, std::uint64_t line, std::string_view t) {
    return std::unexpected(ParseError{k, line, std::string(t)});
}
// An error that carries an unknown id instead of text, which message() prints for the
// UnknownWireId and UnknownSwitchId kinds.
std::unexpected<ParseError> fail_id(Kind k, std::uint64_t line, std::uint64_t id) {
    return std::unexpected(ParseError{k, line, {}, id});
}

constexpr std::string_view ONE_EACH = "a genome declares at most one law of each kind";

// A switch or wire line: the part before the first "->" cut into at least 4 tokens with an id in
// the second, and the tokens after it.
struct Arrowed {
    Toks before, after;
    std::uint64_t id;
};

std::expected<Arrowed, ParseError> split_arrowed(std::string_view line, std::uint64_t no) {
    std::size_t arrow = line.find("->");
    if (arrow == std::string_view::npos) return fail(Kind::MissingArrow, no, line);
    Arrowed a{tokens(trim(line.substr(0, arrow))), tokens(trim(line.substr(arrow + 2))), 0};
    // Four tokens are the directive, id, name and kind/source that every caller indexes, so the
    // check comes before any indexing. Zero tokens after the arrow are allowed.
    if (a.before.size() < 4) return fail(Kind::TooFewTokens, no, line);
    auto id = text::parse_u64(a.before[1]);
    if (!id) return fail(Kind::BadId, no, a.before[1]);
    a.id = *id;
    return a;
}

// Every token from `from` on must be a u64, and the first bad one is the error; an empty range
// gives an empty list.
std::expected<std::vector<std::uint64_t>, ParseError> ids(const Toks& toks, std::size_t from,
                                                          std::uint64_t no) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = from; i < toks.size(); ++i) {
        auto v = text::parse_u64(toks[i]);
        if (!v) return fail(Kind::BadId, no, toks[i]);
        out.push_back(*v);
    }
    return out;
}

// The key and value pairs of a law line, from its third token on; `check` answers the reason of
// the first fault of one pair, or nothing.
template <class Check>
std::optional<std::string_view> each_pair(const Toks& toks, Check check) {
    for (std::size_t i = 2; i + 1 < toks.size(); i += 2)
        if (auto why = check(toks[i], toks[i + 1])) return why;
    return std::nullopt;
}

// The reason comes first, then the whole line, so the message shows both the fault and its
// context.
std::unexpected<ParseError> bad_law(std::uint64_t no, std::string_view reason, std::string_view line) {
    return fail(Kind::BadLaw, no, kelm::fmt("{} in: {}", reason, line));
}

}  // namespace

std::string ParseError::message() const {
    switch (kind) {
        case Kind::MissingArrow: return kelm::fmt("line {}: missing '->' in: {}", line, text);
        case Kind::UnknownSwitchKind: return kelm::fmt("line {}: unknown switch kind '{}'", line, text);
        case Kind::UnknownWireSource: return kelm::fmt("line {}: unknown wire source '{}'", line, text);
        case Kind::BadId: return kelm::fmt("line {}: bad numeric id '{}'", line, text);
        case Kind::UnknownWireId: return kelm::fmt("line {}: references unknown wire id {}", line, id);
        case Kind::UnknownSwitchId: return kelm::fmt("line {}: references unknown switch id {}", line, id);
        case Kind::UnknownDirective: return kelm::fmt("line {}: unknown directive '{}'", line, text);
        case Kind::TooFewTokens: return kelm::fmt("line {}: not enough tokens in: {}", line, text);
        case Kind::BadLaw: return kelm::fmt("line {}: bad law: {}", line, text);
        // Uses the wire's written id and its line from phase 2, with the position and the switch
        // count that made the replay fail.
        case Kind::BadReplay:
            return kelm::fmt("line {}: wire {} replays switch position {}, but the grid has {} switches",
                             line, wire_id, id, switch_count);
    }
    // Reached only for a kind value outside the listed cases.
    return kelm::fmt("line {}: {}", line, text);
}

std::expected<RawSwitch, ParseError> parse_switch_line(std::string_view line, std::uint64_t no) {
    auto a = split_arrowed(line, no);
    if (!a) return std::unexpected(a.error());
    auto kind = switch_kind_from_str(a->before[3]);
    if (!kind) return fail(Kind::UnknownSwitchKind, no, a->before[3]);
    // Inputs start after the four fixed tokens; outputs are the ids after the arrow.
    auto inputs = ids(a->before, 4, no);
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = ids(a->after, 0, no);
    if (!outputs) return std::unexpected(outputs.error());
    return RawSwitch{a->id, std::string(a->before[2]), *kind, std::move(*inputs), std::move(*outputs)};
}

std::expected<RawWire, ParseError> parse_wire_line(std::string_view line, std::uint64_t no) {
    auto a = split_arrowed(line, no);
    if (!a) return std::unexpected(a.error());
    auto source = WireSource::from_str(a->before[3]);
    if (!source) return fail(Kind::UnknownWireSource, no, a->before[3]);
    auto dests = ids(a->after, 0, no);
    if (!dests) return std::unexpected(dests.error());
    // Destinations are checked before the delay; tokens past the delay's number are ignored.
    std::uint32_t delay = 0;
    // "wire 0 clk sw:0 delay 3 -> 0 1" gives delay 3 and destinations 0 and 1. A fifth token other
    // than "delay" is ignored, and the delay stays 0.
    if (a->before.size() > 4 && a->before[4] == "delay") {
        if (a->before.size() < 6) return fail(Kind::TooFewTokens, no, line);
        auto d = text::parse_u32(a->before[5]);
        if (!d) return fail(Kind::BadId, no, a->before[5]);
        delay = *d;
    }
    // The line number is kept so that a bad replay found in phase 2 can still point at its line.
    return RawWire{a->id, std::string(a->before[2]), std::move(*source), std::move(*dests), delay, no};
}

// "output 0 clk" gives wire id 0 and label clk; tokens after the third are ignored.
std::expected<RawOutput, ParseError> parse_output_line(std::string_view line, std::uint64_t no) {
    Toks t = tokens(line);
    if (t.size() < 3) return fail(Kind::TooFewTokens, no, line);
    auto id = text::parse_u64(t[1]);
    if (!id) return fail(Kind::BadId, no, t[1]);
    return RawOutput{*id, std::string(t[2])};
}

std::expected<DriftLaw, ParseError> parse_law_line(std::string_view line, std::uint64_t no) {
    Toks t = tokens(line);
    // Any law kind that parse does not dispatch as home, adapt or moment arrives here, including a
    // line with no kind at all.
    if (t.size() < 2 || t[1] != "drift") return bad_law(no, "the only law is 'drift'", line);
    // 10 tokens are "law drift" plus four key/value pairs; 12 add the optional disuse pair.
    if (t.size() != 10 && t.size() != 12)
        return bad_law(no, "expected: law drift eta <f> beta <f> still <f> keep <f> [disuse slow|moment]", line);
    std::optional<float> eta, beta, still, keep;
    std::optional<bool> disuse;
    // Within each pair, a value is checked before its key is looked up, so an unknown key with a
    // bad number reports the number.
    auto why = each_pair(t, [&](std::string_view k, std::string_view v) -> std::optional<std::string_view> {
        if (k == "disuse") {
            if (v != "slow" && v != "moment") return "disuse is slow or moment";
            if (disuse) return "a key appears twice";
            // slow reads as true, moment as false; without the key the result is false.
            disuse = v == "slow";
            return std::nullopt;
        }
        auto f = text::parse_f32(v);
        if (!f) return "not a number";
        if (!in_unit_closed(*f)) return "each value must be in [0, 1]";
        std::optional<float>* slot = k == "eta" ? &eta : k == "beta" ? &beta : k == "still" ? &still
                                   : k == "keep" ? &keep : nullptr;
        if (!slot) return "unknown key";
        if (*slot) return "a key appears twice";
        *slot = *f;
        return std::nullopt;
    });
    if (why) return bad_law(no, *why, line);
    // With 10 tokens, a disuse pair can take the place of a number key, which leaves one key
    // missing.
    if (!eta || !beta || !still || !keep) return bad_law(no, "missing a key", line);
    return DriftLaw{*eta, *beta, *still, *keep, disuse.value_or(false)};
}

std::expected<HomeLaw, ParseError> parse_home_line(std::string_view line, std::uint64_t no) {
    Toks t = tokens(line);
    if (t.size() != 8) return bad_law(no, "expected: law home target <f> gain <f> tau <f>", line);
    std::optional<float> target, gain, tau;
    auto why = each_pair(t, [&](std::string_view k, std::string_view v) -> std::optional<std::string_view> {
        auto f = text::parse_f32(v);
        if (!f) return "not a number";
        // A NaN or infinity stops here, before the range helpers see it.
        if (!std::isfinite(*f)) return "not a finite number";
        std::optional<float>* slot = k == "target" ? &target : k == "gain" ? &gain : k == "tau" ? &tau : nullptr;
        if (!slot) return "unknown key";
        // Each key has its own range: target uses the open-low unit range, so 0 is refused; gain
        // uses [0, 1]; tau uses the tau range. The range is checked before duplicates.
        bool ok = slot == &target ? in_unit_open_low(*f)
                : slot == &gain   ? in_unit_closed(*f)
                                  : in_tau_range(*f);
        if (!ok) return "a value out of range";
        if (*slot) return "a key appears twice";
        *slot = *f;
        return std::nullopt;
    });
    if (why) return bad_law(no, *why, line);
    if (!target || !gain || !tau) return bad_law(no, "missing a key", line);
    return HomeLaw{*target, *gain, *tau};
}

std::expected<AdaptLaw, ParseError> parse_adapt_line(std::string_view line, std::uint64_t no) {
    Toks t = tokens(line);
    if (t.size() != 6 && t.size() != 8)
        return bad_law(no, "expected: law adapt rise <f> recover <f> [scope sensory|all]", line);
    std::optional<float> rise, recover;
    std::optional<bool> scope;
    auto why = each_pair(t, [&](std::string_view k, std::string_view v) -> std::optional<std::string_view> {
        if (k == "scope") {
            if (v != "sensory" && v != "all") return "scope is sensory or all";
            if (scope) return "a key appears twice";
            // sensory reads as true, all as false; without the key the result is false.
            scope = v == "sensory";
            return std::nullopt;
        }
        auto f = text::parse_f32(v);
        if (!f) return "not a number";
        if (!in_unit_open_low(*f)) return "each value must be in (0, 1]";
        std::optional<float>* slot = k == "rise" ? &rise : k == "recover" ? &recover : nullptr;
        if (!slot) return "unknown key";
        if (*slot) return "a key appears twice";
        *slot = *f;
        return std::nullopt;
    });
    if (why) return bad_law(no, *why, line);
    if (!rise || !recover) return bad_law(no, "missing a key", line);
    return AdaptLaw{*rise, *recover, scope.value_or(false)};
}

std::expected<Grid, ParseError> parse(std::string_view input) {
    std::vector<RawSwitch> raw_switches;
    std::vector<RawWire> raw_wires;
    std::vector<RawOutput> raw_outputs;
    std::optional<DriftLaw> drift;
    std::optional<HomeLaw> home;
    std::optional<AdaptLaw> adapt;
    // The name is resolved only after all switches exist; the line is kept for the error.
    std::optional<std::pair<std::string, std::uint64_t>> moment;  // switch name, line
    std::string name = "unnamed";

    // Phase 1: one record a line; the first fault ends the reading.
    for (auto [no, raw] : text::split_lines(input)) {
        std::string_view line = trim(raw);
        if (line.empty()) continue;
        // Only "# name:" with a non-empty value changes the name. A later one replaces an earlier
        // one, and other comments are skipped.
        if (line[0] == '#') {
            std::string_view rest = text::trim_start(line.substr(1));
            if (rest.starts_with("name:")) {
                std::string_view n = trim(rest.substr(5));
                if (!n.empty()) name = std::string(n);
            }
            continue;
        }
        Toks t = tokens(line);
        std::string_view first = t[0];
        if (first == "switch") {
            auto s = parse_switch_line(line, no);
            if (!s) return std::unexpected(s.error());
            raw_switches.push_back(std::move(*s));
        } else if (first == "wire") {
            auto w = parse_wire_line(line, no);
            if (!w) return std::unexpected(w.error());
            raw_wires.push_back(std::move(*w));
        } else if (first == "output") {
            auto o = parse_output_line(line, no);
            if (!o) return std::unexpected(o.error());
            raw_outputs.push_back(std::move(*o));
        } else if (first == "law") {
            std::string_view kind = t.size() > 1 ? t[1] : std::string_view();
            if (kind == "home") {
                // A second law of a kind is refused before its own line is parsed, so that line's
                // own faults are never reported.
                if (home) return fail(Kind::BadLaw, no, ONE_EACH);
                auto h = parse_home_line(line, no);
                if (!h) return std::unexpected(h.error());
                home = *h;
            } else if (kind == "adapt") {
                if (adapt) return fail(Kind::BadLaw, no, ONE_EACH);
                auto a = parse_adapt_line(line, no);
                if (!a) return std::unexpected(a.error());
                adapt = *a;
            } else if (kind == "moment") {
                if (moment) return fail(Kind::BadLaw, no, ONE_EACH);
                // Exactly one name token after "law moment"; the name is not matched against
                // switches yet.
                if (t.size() != 3) return bad_law(no, "expected: law moment <switch name>", line);
                moment.emplace(std::string(t[2]), no);
            } else {
                if (drift) return fail(Kind::BadLaw, no, ONE_EACH);
                auto d = parse_law_line(line, no);
                if (!d) return std::unexpected(d.error());
                drift = *d;
            }
        } else {
            // The error text is only the first token, not the whole line.
            return fail(Kind::UnknownDirective, no, first);
        }
    }

    // Phase 2: ids to positions, through the grid's own id maps, which add_wire and add_switch
    // keep. An id declared twice maps to the later part; both stay.
    Grid g(name);
    // References to the grid's maps, so they see each wire and switch as soon as add_wire or
    // add_switch records it.
    const auto& wire_pos = g.wire_id_map;
    const auto& switch_pos = g.switch_id_map;
    // Wires go first, so switch inputs and outputs can resolve; switches go before wire
    // destinations and sources, which name switches.
    for (const RawWire& r : raw_wires) {
        Wire w(r.id, r.name, r.source);
        w.delay = r.delay;
        g.add_wire(std::move(w));
    }
    for (RawSwitch& r : raw_switches) {
        Switch s(r.id, std::move(r.name), r.kind);
        // The same lookup serves both lists; into picks inputs or outputs by which list is being
        // walked.
        for (auto* list : {&r.input_wire_ids, &r.output_wire_ids}) {
            auto& into = list == &r.input_wire_ids ? s.inputs : s.outputs;
            for (std::uint64_t id : *list) {
                auto it = wire_pos.find(id);
                if (it == wire_pos.end()) return fail_id(Kind::UnknownWireId, 0, id);
                into.push_back(it->second);
            }
        }
        g.add_switch(std::move(s));
    }
    // raw_wires[i] is paired with g.wires[i] by position, in the order the wires were added above.
    for (std::size_t i = 0; i < raw_wires.size(); ++i)
        for (std::uint64_t id : raw_wires[i].dest_switch_ids) {
            auto it = switch_pos.find(id);
            if (it == switch_pos.end()) return fail_id(Kind::UnknownSwitchId, 0, id);
            g.wires[i].dests.push_back(it->second);
        }
    for (std::size_t i = 0; i < g.wires.size(); ++i) {
        WireSource& src = g.wires[i].source;
        if (src.kind == WireSource::Kind::Switch) {
            auto it = switch_pos.find(src.number);
            if (it == switch_pos.end()) return fail_id(Kind::UnknownSwitchId, 0, src.number);
            // A written switch id in a source becomes a switch position; replay numbers are
            // already positions and are only range-checked.
            src.number = it->second;
        } else if (src.kind == WireSource::Kind::Replay && src.number >= g.switches.size()) {
            // A replay number is a position as written; one past the switch list would make every
            // sweep read a switch that is not there, so it is refused here, on the wire's line.
            ParseError e{Kind::BadReplay, raw_wires[i].line, {}, src.number};
            e.wire_id = raw_wires[i].id;
            e.switch_count = g.switches.size();
            return std::unexpected(std::move(e));
        }
    }
    for (RawOutput& r : raw_outputs) {
        auto it = wire_pos.find(r.wire_id);
        if (it == wire_pos.end()) return fail_id(Kind::UnknownWireId, 0, r.wire_id);
        g.outputs.push_back({it->second, std::move(r.label)});
    }
    // Checked after all lines, so the home line may come before or after the drift line.
    if (drift && drift->disuse_slow && !home)
        return fail(Kind::BadLaw, 0, "law drift ... disuse slow needs a law home (it reads the home rate)");
    g.law = drift;
    g.home = home;
    g.adapt = adapt;
    if (moment) {
        std::size_t count = 0;
        std::uint32_t at = 0;
        for (std::uint32_t i = 0; i < g.switches.size(); ++i)
            if (g.switches[i].name == moment->first) ++count, at = i;
        // For "law moment mix" in a two-switch grid, only position 1 matches, so moment becomes 1.
        // A name matching no switch, or two, is refused; at is used only when exactly one switch
        // matched.
        if (count != 1)
            return fail(Kind::BadLaw, moment->second,
                        kelm::fmt("law moment names '{}', which matches {} switches (need 1)",
                                  moment->first, count));
        g.moment = at;
    }
    return g;
}

}  // namespace kelm::netlist
