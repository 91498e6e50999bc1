// The KELM circuit-language parser: one statement a line, blocks by indentation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace v2 {

struct Condition {
    std::string wire;
    bool value = true;     // the value asked for
    bool negated = false;  // after " but ": the opposite of `value` is asked
    friend bool operator==(const Condition&, const Condition&) = default;
};

struct Statement {
    enum class Kind : std::uint8_t { Ext, Out, Wire, ToolDef, ToolCall, Region, Organism };
    Kind kind = Kind::Ext;
    // Ext, Out: the name; ToolDef, ToolCall, Region, Organism: the name.
    std::string name;
    // Wire
    std::string source, dest;
    std::vector<Condition> conditions;
    // ToolDef: params and outputs; ToolCall: args (in `params`) and outputs.
    std::vector<std::string> params, outputs;
    // ToolDef, Region, Organism
    std::vector<Statement> body;
    friend bool operator==(const Statement&, const Statement&) = default;
};

struct Program {
    std::vector<Statement> statements;
};

// Every error text begins "line N: ".
std::expected<Program, std::string> parse(std::string_view source);

}  // namespace v2
