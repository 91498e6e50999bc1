#include "v2/grid_builder.hpp"

#include <algorithm>
#include <optional>
#include "kelm/fmt.hpp"
#include <unordered_map>
#include <unordered_set>

namespace v2 {

namespace {

using kelm::Grid;
using kelm::Switch;
using kelm::SwitchKind;
using kelm::Wire;
using kelm::WireSource;

using Bindings = std::unordered_map<std::string, std::string>;
using Status = std::expected<void, std::string>;

// One name resolves in one step: its binding when it has one, else itself.
const std::string& resolve(const Bindings& b, const std::string& name) {
    auto it = b.find(name);
    return it == b.end() ? name : it->second;
}

WireSource source_for_name(const std::string& name) {
    if (name == "1" || name == "true" || name == "high") return WireSource::high();
    if (name.starts_with("ext:")) return WireSource::external(name.substr(4));
    return WireSource::low();  // "0", "false", "low" and every other name
}

class GridBuilder {
public:
    explicit GridBuilder(const BuildLimits& limits) : limits_(limits), grid_("kelm_v2") {}

    std::expected<Grid, std::string> build(const Program& program) {
        for (const Statement& s : program.statements)
            if (s.kind == Statement::Kind::ToolDef)
                tools_[s.name] = &s;
        for (const Statement& s : program.statements)
            if (!measure(s)) break;
        active_.clear();  // a walk that stopped inside a call leaves it open
        if (expanded_ > limits_.max_statements)
            return std::unexpected(kelm::fmt(
                "circuit too large: tool calls expand it past {} statements and conditions",
                limits_.max_statements));
        Bindings none;
        for (const Statement& s : program.statements)
            if (auto r = build_stmt(s, none); !r) return std::unexpected(r.error());
        return std::move(grid_);
    }

private:
    std::uint64_t next_anon() { return next_anon_++; }

    std::uint32_t new_wire(std::string name, WireSource source) {
        return grid_.add_wire(Wire(next_anon(), std::move(name), std::move(source)));
    }

    std::uint32_t get_or_create_named_wire(const std::string& name) {
        auto it = wire_map_.find(name);
        if (it != wire_map_.end()) return it->second;
        return named_wire(name, source_for_name(name));
    }

    void get_or_create_ext_wire(const std::string& name) {
        if (!wire_map_.contains(name)) named_wire(name, WireSource::external(name));
    }

    std::uint32_t named_wire(const std::string& name, WireSource source) {
        bool input = source.kind == WireSource::Kind::External;
        std::uint32_t w = new_wire(name, std::move(source));
        wire_map_.emplace(name, w);
        if (input) undriven_inputs_.insert(w);
        return w;
    }

    std::uint32_t build_switch(SwitchKind kind, std::initializer_list<std::uint32_t> inputs) {
        auto k = static_cast<std::uint32_t>(grid_.switch_count());
        std::string name = kelm::fmt("{}_{}", kelm::to_text(kind), k);
        std::uint32_t out = new_wire(name, WireSource::from_switch(k));
        Switch sw(k, std::move(name), kind);
        sw.inputs = inputs;
        sw.outputs = {out};
        grid_.add_switch(std::move(sw));
        for (std::uint32_t in : inputs) grid_.wires[in].dests.push_back(k);
        return out;
    }
    std::uint32_t build_and(std::uint32_t a, std::uint32_t b) { return build_switch(SwitchKind::And, {a, b}); }
    std::uint32_t build_or(std::uint32_t a, std::uint32_t b) { return build_switch(SwitchKind::Or, {a, b}); }
    std::uint32_t build_not(std::uint32_t a) { return build_switch(SwitchKind::Not, {a}); }

    // The driver rule: an undriven destination, or an input that nothing has driven yet, takes
    // the new source (the input stops being one); an equal source changes nothing; a second,
    // different driver is joined with the first through an Or. A wire that took an input's source
    // from a statement is driven: a further driver joins it, as it joins any other.
    void connect_to_dest(std::uint32_t dest, const WireSource& source) {
        WireSource cur = grid_.wires[dest].source;  // a copy: new wires move the list
        if (cur == source) return;
        if (cur.kind == WireSource::Kind::Low || undriven_inputs_.erase(dest)) {
            grid_.wires[dest].source = source;
            return;
        }
        std::uint32_t a = new_wire("or_a", cur);
        std::uint32_t b = new_wire("or_b", source);
        std::uint32_t joined = build_or(a, b);
        grid_.wires[dest].source = grid_.wires[joined].source;
    }

    // The refusal of a call that cannot be expanded, in the order build_call tests them, or
    // nothing when it can be.
    std::optional<std::string> call_refusal(const Statement& call) const {
        auto it = tools_.find(call.name);
        if (it == tools_.end()) return kelm::fmt("tool '{}' is not defined", call.name);
        const Statement& tool = *it->second;
        if (call.params.size() != tool.params.size())
            return kelm::fmt("tool '{}' expects {} args, got {}", call.name, tool.params.size(),
                             call.params.size());
        // A tool that is already being expanded would expand again without end.
        if (std::find(active_.begin(), active_.end(), call.name) != active_.end()) {
            std::string chain;
            for (const std::string& t : active_) chain += t + " -> ";
            return kelm::fmt("tool '{}' calls itself ({}{}), so it would expand without end",
                             call.name, chain, call.name);
        }
        if (active_.size() >= limits_.max_call_depth)
            return kelm::fmt("tool calls nest deeper than {} (at tool '{}')",
                             limits_.max_call_depth, call.name);
        return std::nullopt;
    }

    // Walks the statements as build_stmt will, without building, adding to expanded_ every
    // statement and condition that a tool call builds. Answers false when the walk stops: at the
    // first call the build will refuse (the build then reports it, having done no more work than
    // was counted), or once the count passes the bound. Each statement visited adds at least one
    // to the count, so the walk ends soon after the bound is passed.
    bool measure(const Statement& s) {
        if (!active_.empty()) {
            expanded_ += 1 + s.conditions.size() + s.outputs.size();
            if (expanded_ > limits_.max_statements) return false;
        }
        switch (s.kind) {
            case Statement::Kind::ToolCall: {
                if (call_refusal(s)) return false;
                std::size_t depth = active_.size();
                deepest_ = std::max(deepest_, depth);
                // A tool walked to its end before expands the same anywhere: it calls nothing
                // that is being expanded (that would have been a call of itself), so only the
                // depth of its calls can differ.
                if (auto m = measured_.find(s.name);
                    m != measured_.end() && depth + m->second.below < limits_.max_call_depth) {
                    expanded_ += m->second.count;
                    deepest_ = std::max(deepest_, depth + m->second.below);
                    return expanded_ <= limits_.max_statements;
                }
                std::size_t before = expanded_, outer_deepest = deepest_;
                deepest_ = depth;
                active_.push_back(s.name);
                for (const Statement& inner : tools_.at(s.name)->body)
                    if (!measure(inner)) return false;
                active_.pop_back();
                measured_[s.name] = Measured{expanded_ - before, deepest_ - depth};
                deepest_ = std::max(outer_deepest, deepest_);
                return true;
            }
            case Statement::Kind::Region:
            case Statement::Kind::Organism:
                for (const Statement& inner : s.body)
                    if (!measure(inner)) return false;
                return true;
            default:
                return true;
        }
    }

    Status check_size() {
        if (grid_.switch_count() + grid_.wire_count() > limits_.max_parts)
            return std::unexpected(kelm::fmt(
                "circuit too large: it grows past {} switches and wires", limits_.max_parts));
        return {};
    }

    Status build_stmt(const Statement& s, const Bindings& b) {
        if (auto r = check_size(); !r) return r;
        switch (s.kind) {
            case Statement::Kind::Ext:
                get_or_create_ext_wire(resolve(b, s.name));
                return {};
            case Statement::Kind::Out: {
                const std::string& name = resolve(b, s.name);
                grid_.outputs.push_back({get_or_create_named_wire(name), name});
                return {};
            }
            case Statement::Kind::Wire:
                build_wire(s, b);
                return {};
            case Statement::Kind::ToolCall:
                return build_call(s, b);
            case Statement::Kind::ToolDef:
                return {};
            case Statement::Kind::Region:
            case Statement::Kind::Organism:
                for (const Statement& inner : s.body)
                    if (auto r = build_stmt(inner, b); !r) return r;
                return {};
        }
        return {};
    }

    void build_wire(const Statement& s, const Bindings& b) {
        std::uint32_t src = get_or_create_named_wire(resolve(b, s.source));
        std::uint32_t dest = get_or_create_named_wire(resolve(b, s.dest));
        if (s.conditions.empty()) {
            WireSource copy = grid_.wires[src].source;
            connect_to_dest(dest, copy);
            return;
        }
        std::uint32_t current = src;
        for (const Condition& c : s.conditions) {
            std::uint32_t w = get_or_create_named_wire(resolve(b, c.wire));
            bool want = c.value != c.negated;
            std::uint32_t input = want ? w : build_not(w);
            current = build_and(current, input);
        }
        WireSource last = grid_.wires[current].source;
        connect_to_dest(dest, last);
    }

    Status build_call(const Statement& call, const Bindings& b) {
        if (auto why = call_refusal(call)) return std::unexpected(*why);
        const Statement& tool = *tools_.at(call.name);
        Bindings inner = b;
        for (std::size_t i = 0; i < tool.params.size(); ++i)
            inner[tool.params[i]] = resolve(b, call.params[i]);
        std::size_t pairs = std::min(tool.outputs.size(), call.outputs.size());
        for (std::size_t i = 0; i < pairs; ++i) inner[tool.outputs[i]] = resolve(b, call.outputs[i]);
        active_.push_back(call.name);
        for (const Statement& s : tool.body) {
            if (auto r = build_stmt(s, inner); !r) return r;
        }
        active_.pop_back();
        for (std::size_t i = 0; i < pairs; ++i) {
            std::uint32_t caller = get_or_create_named_wire(resolve(b, call.outputs[i]));
            std::uint32_t callee = get_or_create_named_wire(resolve(inner, tool.outputs[i]));
            WireSource copy = grid_.wires[callee].source;
            connect_to_dest(caller, copy);
        }
        return {};
    }

    BuildLimits limits_;
    Grid grid_;
    std::unordered_map<std::string, std::uint32_t> wire_map_;
    // The wires made as inputs (by ext, or by a name beginning "ext:") that no statement has
    // driven yet.
    std::unordered_set<std::uint32_t> undriven_inputs_;
    // The definitions by name, the last one of a name kept; they stay in the program being built.
    std::unordered_map<std::string, const Statement*> tools_;
    std::uint64_t next_anon_ = 100000;
    std::size_t expanded_ = 0;         // statements and conditions that tool calls build
    // Tools walked to their end by measure: what one call of each adds to expanded_, and how many
    // calls deeper than its own its expansion checks.
    struct Measured {
        std::size_t count, below;
    };
    std::unordered_map<std::string, Measured> measured_;
    std::size_t deepest_ = 0;          // the deepest call checked so far in the current walk
    std::vector<std::string> active_;  // the tools being expanded, outermost first
};

}  // namespace

std::expected<Grid, std::string> build_grid(const Program& program, const BuildLimits& limits) {
    return GridBuilder(limits).build(program);
}

std::expected<Grid, std::string> compile(std::string_view source, const BuildLimits& limits) {
    auto program = parse(source);
    if (!program) return std::unexpected(program.error());
    return build_grid(*program, limits);
}

}  // namespace v2
