// The circuit-source tools: the formatter and the linter work on a source's text; inspect, the
// truth table and trace report on a compiled grid. All of them answer text and print nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kelm/grid.hpp"
#include "v2/parser.hpp"

namespace v2::tools {

enum class Severity : std::uint8_t { Error, Warning, Info };

struct Diagnostic {
    std::uint64_t line = 0;  // 0: the finding has no line
    Severity severity = Severity::Info;
    std::string message;
    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// "error:", "warn:", "info:".
std::string_view severity_word(Severity s);

// Tool names in the order they were first met, so findings about them come in a fixed order.
struct NameSet {
    std::vector<std::string> order;
    std::unordered_set<std::string> seen;
    bool insert(const std::string& name);  // false when already there
    bool contains(const std::string& name) const { return seen.contains(name); }
};

// Re-indents by the block headers met so far: four blanks a level, one line out per line in.
std::string format(std::string_view source);

std::vector<Diagnostic> lint(std::string_view source);
void lint_statement(const Statement& st, std::vector<Diagnostic>& out, NameSet& defined,
                    NameSet& called);
// The number after a leading "line " up to the first ":", or 0.
std::uint64_t extract_line_from_error(std::string_view error);

std::string inspect(const kelm::Grid& grid);
std::uint64_t estimate_depth(const kelm::Grid& grid);

// A table of 2^n rows for n inputs: the caller keeps n small (MAX_TRUTH_INPUTS).
inline constexpr std::size_t MAX_TRUTH_INPUTS = 20;
std::string truth_table(const kelm::Grid& grid);

// Resets, sets the pairs in order, settles; the grid stays as settling left it.
std::string trace(kelm::Grid& grid, const std::vector<std::pair<std::string, bool>>& inputs);

}  // namespace v2::tools
