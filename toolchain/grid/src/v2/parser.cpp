/*
 * Turns source text into a tree of statements: tokenize cuts comments, drops blank lines and gives
 * each kept line an indent level, then Parser walks those lines once through one shared position.
 * A block reads statements for as long as lines sit at or above its level, and each statement's
 * kind is chosen by its leading keyword, with a line that has none tried as a tool call. Tool,
 * region and organism headers take the deeper lines that follow as their body through with_body,
 * which calls parse_block one level down. The first error met, prefixed with its file line number,
 * ends the whole parse.
 */
#include "v2/parser.hpp"

#include <algorithm>
#include <optional>

#include "kelm/fmt.hpp"
#include "kelm/text.hpp"

namespace v2 {

namespace {

using kelm::text::trim;

// indent is a level, not a column; line_no is the line's number in the file, kept for error
// messages.
struct Line {
    std::uint32_t indent;
    std::string_view content;
    std::uint64_t line_no;
};

// Lines with their comments cut off and trimmed; blank and comment lines are dropped but still
// counted, so line numbers match the file.
std::vector<Line> tokenize(std::string_view source) {
    std::vector<Line> out;
    for (auto [no, raw] : kelm::text::split_lines(source)) {
        // Everything from the first '#' on is dropped, so no name can hold a '#'.
        std::string_view text = raw.substr(0, raw.find('#'));
        std::string_view content = trim(text);
        if (content.empty()) continue;
        std::uint32_t tabs = 0, blanks = 0;
        for (char c : text) {
            if (c == '\t') ++tabs;
            else if (c == ' ') ++blanks;
            else break;
        }
        // When any tab leads the line, tabs alone set the level, one each; otherwise every four
        // blanks make a level, so six leading blanks give level 1 and three give level 0.
        out.push_back({tabs > 0 ? tabs : blanks / 4, content, no});
    }
    return out;
}

// The blank-separated words of a destination, a parameter list, an argument list or an output
// list, each trimmed. Only blanks separate: a tab inside a word is part of it, as it is part of
// the name that `ext` and `out` take whole and trim, so a name means the same wire in every
// statement.
std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // Running while pos <= size takes the last word, which has no blank after it; a run of blanks
    // gives empty pieces, which are dropped.
    while (pos <= s.size()) {
        std::size_t end = std::min(s.find(' ', pos), s.size());
        std::string_view word = trim(s.substr(pos, end - pos));
        if (!word.empty()) out.emplace_back(word);
        pos = end + 1;
    }
    return out;
}

// Splits at every occurrence of sep, left to right.
std::vector<std::string_view> split_all(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    std::size_t pos = 0, at;
    while ((at = s.find(sep, pos)) != std::string_view::npos) {
        out.push_back(s.substr(pos, at - pos));
        pos = at + sep.size();
    }
    // Text with no separator, the empty text included, comes back as a single piece.
    out.push_back(s.substr(pos));
    return out;
}

using Error = std::unexpected<std::string>;

Error fail(const Line& l, std::string_view what) {
    return Error(kelm::fmt("line {}: {}", l.line_no, what));
}

std::expected<bool, std::string> parse_value(const Line& l, std::string_view v) {
    if (v == "1" || v == "true" || v == "high") return true;
    if (v == "0" || v == "false" || v == "low") return false;
    return fail(l, kelm::fmt("condition value must be 0 or 1, got '{}'", v));
}

std::expected<std::vector<Condition>, std::string> parse_conditions(const Line& l,
                                                                    std::string_view text) {
    std::vector<Condition> out;
    // Conditions after the first ' but ' are negated: 'a and b but c and d' gives a and b plain,
    // then c and d negated.
    auto pieces = split_all(text, " but ");
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        for (std::string_view part : split_all(pieces[p], " and ")) {
            part = trim(part);
            // An empty piece, as from a doubled ' and ', is skipped, not refused.
            if (part.empty()) continue;
            Condition c;
            c.negated = p > 0;
            std::size_t eq = part.find('=');
            // A bare name sets no value here, so it keeps the one Condition starts with.
            if (eq == std::string_view::npos) {
                c.wire = std::string(part);
            } else {
                auto v = parse_value(l, trim(part.substr(eq + 1)));
                if (!v) return std::unexpected(v.error());
                c.value = *v;
                c.wire = std::string(trim(part.substr(0, eq)));
                if (c.wire.empty()) return fail(l, "condition needs a wire name");
            }
            out.push_back(std::move(c));
        }
    }
    return out;
}

std::expected<Statement, std::string> parse_wire(const Line& l) {
    // 5 is the length of "wire "; source is everything before the first " to ".
    std::string_view rest = trim(l.content.substr(5));
    std::size_t to = rest.find(" to ");
    if (to == std::string_view::npos) return fail(l, kelm::fmt("wire needs 'to': '{}'", l.content));
    Statement s;
    s.kind = Statement::Kind::Wire;
    s.source = std::string(trim(rest.substr(0, to)));
    std::string_view after = trim(rest.substr(to + 4));
    std::string_view dest_part = after;
    // Only the first " when " splits; the destination is the first word before it, and any later
    // words there are ignored.
    std::size_t when = after.find(" when ");
    if (when != std::string_view::npos) {
        dest_part = after.substr(0, when);
        // 6 is the length of " when ".
        auto conds = parse_conditions(l, trim(after.substr(when + 6)));
        if (!conds) return std::unexpected(conds.error());
        s.conditions = std::move(*conds);
    }
    auto dest_words = words(dest_part);
    if (!dest_words.empty()) s.dest = std::move(dest_words[0]);
    return s;
}

// A line that begins with no keyword: name(args) [to outputs], or nothing when it is not one.
std::optional<Statement> try_parse_tool_call(std::string_view content) {
    std::size_t open = content.find('('), close = content.find(')');
    // open and close are each the first found, so a ')' before the '(' means the line is not a
    // call.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    std::string_view name = trim(content.substr(0, open));
    // A name holding a blank is not a call, so 'foo bar()' ends as an unrecognized statement.
    if (name.empty() || name.find(' ') != std::string_view::npos) return std::nullopt;
    std::string_view after = trim(content.substr(close + 1));
    Statement s;
    s.kind = Statement::Kind::ToolCall;
    s.name = std::string(name);
    s.params = words(content.substr(open + 1, close - open - 1));
    // After ')' only nothing, or 'to ' and its outputs, may follow; anything else makes the line
    // no call.
    if (after.starts_with("to ")) s.outputs = words(after.substr(3));
    else if (!after.empty()) return std::nullopt;
    return s;
}

class Parser {
public:
    explicit Parser(std::vector<Line> lines) : lines_(std::move(lines)) {}

    std::expected<std::vector<Statement>, std::string> parse_block(std::uint32_t min_level) {
        std::vector<Statement> out;
        // A block ends at the first line indented below its level; a line more than one level
        // deeper, after a statement with no body, is still read as one of this block's statements.
        while (pos_ < lines_.size() && lines_[pos_].indent >= min_level) {
            auto s = parse_statement();
            if (!s) return std::unexpected(s.error());
            out.push_back(std::move(*s));
        }
        return out;
    }

private:
    std::expected<Statement, std::string> parse_statement() {
        // pos_ moves past the line before it is parsed, so a body read by with_body starts at the
        // next line.
        const Line& l = lines_[pos_++];
        std::string_view c = l.content;
        Statement s;
        if (c.starts_with("ext ") || c.starts_with("out ")) {
            // The first letter tells ext from out; the name is the whole trimmed rest, blanks
            // included.
            s.kind = c[0] == 'e' ? Statement::Kind::Ext : Statement::Kind::Out;
            s.name = std::string(trim(c.substr(4)));
            return s;
        }
        if (c.starts_with("wire ")) return parse_wire(l);
        if (c.starts_with("tool ")) return parse_tool(l);
        if (c.starts_with("region ") || c.starts_with("organism ")) {
            bool region = c[0] == 'r';
            s.kind = region ? Statement::Kind::Region : Statement::Kind::Organism;
            s.name = std::string(trim(c.substr(region ? 7 : 9)));
            return with_body(std::move(s), l);
        }
        if (auto call = try_parse_tool_call(c)) return std::move(*call);
        return fail(l, kelm::fmt("unrecognized statement: '{}'", c));
    }

    std::expected<Statement, std::string> parse_tool(const Line& l) {
        std::string_view rest = trim(l.content.substr(5));
        std::size_t open = rest.find('(');
        if (open == std::string_view::npos)
            return fail(l, kelm::fmt("tool needs params in parentheses: '{}'", l.content));
        Statement s;
        s.kind = Statement::Kind::ToolDef;
        s.name = std::string(trim(rest.substr(0, open)));
        if (s.name.empty()) return fail(l, "tool needs a name");
        // A ")" before the "(" leaves the parameters unclosed as surely as no ")" at all.
        std::size_t close = rest.find(')');
        if (close == std::string_view::npos || close < open)
            return fail(l, kelm::fmt("tool params missing closing parenthesis: '{}'", l.content));
        s.params = words(rest.substr(open + 1, close - open - 1));
        std::string_view after = trim(rest.substr(close + 1));
        std::size_t to = after.find("to ");
        // Unlike a call, text before "to " is skipped here, and a header with no "to " gives a
        // tool with no outputs.
        if (to != std::string_view::npos) s.outputs = words(after.substr(to + 3));
        return with_body(std::move(s), l);
    }

    std::expected<Statement, std::string> with_body(Statement s, const Line& header) {
        // The body holds the following lines indented at least one level deeper than the header.
        auto body = parse_block(header.indent + 1);
        if (!body) return std::unexpected(body.error());
        s.body = std::move(*body);
        return s;
    }

    std::vector<Line> lines_;
    std::size_t pos_ = 0;
};

}  // namespace

std::expected<Program, std::string> parse(std::string_view source) {
    Parser p(tokenize(source));
    // Every indent is at least 0, so the top block reads every line or stops at an error.
    auto statements = p.parse_block(0);
    if (!statements) return std::unexpected(statements.error());
    return Program{std::move(*statements)};
}

}  // namespace v2
