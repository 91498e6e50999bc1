// The grid builder: lowers a parsed circuit to a grid of And, Or and Not switches.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "kelm/grid.hpp"
#include "v2/parser.hpp"

namespace v2 {

// Tool calls can multiply a small source into a huge grid (a tool that calls another twice, ten
// levels deep, is a thousand copies); these bounds turn such a source into an error, not an
// engine that runs out of memory or time. The expansion is measured before anything is built, so
// such a source is refused at once. A plain source (one without tool calls) is bounded only by
// the 32-bit positions of a grid's parts, as a netlist or a compiled grid is.
struct BuildLimits {
    std::size_t max_parts = 0xFFFFFFFF;                 // switches plus wires
    std::size_t max_statements = std::size_t{1} << 24;  // statements and conditions that tool
                                                        // calls build, each expansion counted
    std::size_t max_call_depth = 1000;                  // tool calls inside tool calls
};

std::expected<kelm::Grid, std::string> build_grid(const Program& program,
                                                  const BuildLimits& limits = {});

// Parse, then build; the first error of either step is the answer.
std::expected<kelm::Grid, std::string> compile(std::string_view source,
                                               const BuildLimits& limits = {});

}  // namespace v2
