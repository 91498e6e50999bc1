// The netlist reader: a line-oriented text that declares every switch and wire of a grid by id,
// the labelled outputs and at most one law of each kind. Ids are the writer's; the grid refers to
// its parts by position, so the reader collects every line first and translates ids after the last.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kelm/grid.hpp"

namespace kelm::netlist {

// One kind of fault each, with its line (0 for faults found after the last line) and one field:
// `text` (the trimmed line, a token or a reason) or `id` (an unknown id, a replayed position).
struct ParseError {
    enum class Kind : std::uint8_t {
        MissingArrow,       // text: the trimmed line
        UnknownSwitchKind,  // text: the token
        UnknownWireSource,  // text: the token
        BadId,              // text: the token
        UnknownWireId,      // id
        UnknownSwitchId,    // id
        UnknownDirective,   // text: the first token
        TooFewTokens,       // text: the trimmed line
        BadLaw,             // text: the reason
        BadReplay,          // id: a replayed switch position past the switch list
    };
    Kind kind = Kind::BadLaw;
    std::uint64_t line = 0;
    std::string text;
    std::uint64_t id = 0;
    // For BadReplay: the id of the wire that replays, and the number of switches.
    std::uint64_t wire_id = 0, switch_count = 0;

    std::string message() const;
};

struct RawSwitch {
    std::uint64_t id = 0;
    std::string name;
    SwitchKind kind = SwitchKind::And;
    std::vector<std::uint64_t> input_wire_ids, output_wire_ids;
};

struct RawWire {
    std::uint64_t id = 0;
    std::string name;
    WireSource source;  // a Switch source's number is still an id
    std::vector<std::uint64_t> dest_switch_ids;
    std::uint32_t delay = 0;
    std::uint64_t line = 0;
};

struct RawOutput {
    std::uint64_t wire_id = 0;
    std::string label;
};

// The whole text to a grid, or the first fault; no partial grid.
std::expected<Grid, ParseError> parse(std::string_view text);

// The line parsers take the trimmed line and its number.
std::expected<RawSwitch, ParseError> parse_switch_line(std::string_view line, std::uint64_t no);
std::expected<RawWire, ParseError> parse_wire_line(std::string_view line, std::uint64_t no);
std::expected<RawOutput, ParseError> parse_output_line(std::string_view line, std::uint64_t no);
std::expected<DriftLaw, ParseError> parse_law_line(std::string_view line, std::uint64_t no);
std::expected<HomeLaw, ParseError> parse_home_line(std::string_view line, std::uint64_t no);
std::expected<AdaptLaw, ParseError> parse_adapt_line(std::string_view line, std::uint64_t no);

}  // namespace kelm::netlist
