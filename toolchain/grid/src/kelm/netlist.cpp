#include "kelm/netlist.hpp"

#include "kelm/fmt.hpp"

namespace kelm::netlist {

std::string ParseError::message() const { return kelm::fmt("line {}: {}", line, text); }

std::expected<Grid, ParseError> parse(std::string_view) {
    return std::unexpected(ParseError{
        0, "netlists are not read by this build of the engine; give a .kelm or .kgrid file"});
}

}  // namespace kelm::netlist
