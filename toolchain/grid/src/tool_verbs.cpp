// The circuit-source verbs: kfmt and lint read a source's text; inspect, truth and trace compile
// it (whatever its ending) and report on the grid.
#include <optional>

#include "cli.hpp"
#include "files.hpp"
#include "kelm/fmt.hpp"
#include "kelm/text.hpp"
#include "v2/grid_builder.hpp"
#include "v2/source_tools.hpp"

namespace grid_cli {

namespace {

namespace tools = v2::tools;

// The first argument is the source, whatever it looks like; `usage` answers a missing one.
std::expected<std::string, CliError> read_source(const Args& args, std::string_view verb,
                                                 std::string_view usage_tail = "") {
    // A missing source argument is a usage error with status 1; the usage line names the verb and,
    // for trace, its extra options.
    if (args.empty())
        return std::unexpected(CliError{
            kelm::fmt("expected a .kelm file: vextral {} <file.kelm>{}", verb, usage_tail), 1});
    auto bytes = read_file_bytes(args[0]);
    // An unreadable file and a file that is not valid UTF-8 give the same message and status 2, so
    // neither reaches the formatter, linter or compiler.
    if (!bytes || !kelm::text::is_valid_utf8(*bytes))
        return std::unexpected(CliError{"cannot read file: " + args[0], 2});
    return std::move(*bytes);
}

// Read errors pass through unchanged with their status; only a failed compile is reported here, as
// "compile error:" with status 2.
std::expected<kelm::Grid, CliError> compile_source(const Args& args, std::string_view verb,
                                                   std::string_view usage_tail = "") {
    auto source = read_source(args, verb, usage_tail);
    if (!source) return std::unexpected(source.error());
    auto grid = v2::compile(*source);
    if (!grid) return std::unexpected(CliError{"compile error: " + grid.error(), 2});
    return std::move(*grid);
}

// Text is written as given, through the stdout buffer, with no line feed added.
void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

VerbResult cmd_kelm_fmt(const Args& args) {
    auto source = read_source(args, "kfmt");
    if (!source) return std::unexpected(source.error());
    write_out(tools::format(*source));
    return {};
}

VerbResult cmd_kelm_lint(const Args& args) {
    auto source = read_source(args, "lint");
    if (!source) return std::unexpected(source.error());
    bool errors = false;
    // Every diagnostic is printed before the status is decided, so warnings alone still end in
    // success and one error makes the verb fail with status 3.
    for (const tools::Diagnostic& d : tools::lint(*source)) {
        errors |= d.severity == tools::Severity::Error;
        std::string word(tools::severity_word(d.severity));
        // A line of 0 or less marks a diagnostic that belongs to no line, and it is printed
        // without a line number.
        if (d.line > 0) out_line(kelm::fmt("  {}line {}: {}", word, d.line, d.message));
        else out_line(kelm::fmt("  {} {}", word, d.message));
    }
    if (errors) return cli_error("lint found errors", 3);
    return {};
}

VerbResult cmd_kelm_inspect(const Args& args) {
    auto grid = compile_source(args, "inspect");
    if (!grid) return std::unexpected(grid.error());
    write_out(tools::inspect(*grid));
    return {};
}

VerbResult cmd_kelm_truth(const Args& args) {
    auto grid = compile_source(args, "truth");
    if (!grid) return std::unexpected(grid.error());
    // Outputs are checked before inputs, so a circuit with neither outputs nor a small input count
    // fails with status 3, not 1.
    if (grid->outputs.empty())
        return cli_error("the circuit declares no outputs, so there is no table to print (name one "
                         "with: out <name>)", 3);
    // 2^n rows, built whole before they are written: past the bound the table would not finish.
    std::size_t n = grid->external_inputs().size();
    if (n > tools::MAX_TRUTH_INPUTS)
        return cli_error(kelm::fmt("{} external inputs make a table of too many rows: truth tabulates at "
                                   "most {} inputs; use vextral trace", n, tools::MAX_TRUTH_INPUTS), 1);
    write_out(tools::truth_table(*grid));
    return {};
}

VerbResult cmd_kelm_trace(const Args& args) {
    auto grid = compile_source(args, "trace", " [--input name=0|1 ...]");
    if (!grid) return std::unexpected(grid.error());
    std::vector<std::pair<std::string, bool>> inputs;
    // The scan starts at the source argument too; taking the value with ++i keeps a value spelled
    // "--input" from being read as a flag. A trailing "--input" and a pair without '=' are
    // skipped.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--input" || i + 1 >= args.size()) continue;
        const std::string& pair = args[++i];
        std::size_t eq = pair.find('=');
        if (eq == std::string::npos) continue;
        // Only the value is trimmed: "a= high " gives name "a" and true, while "a =1" keeps the
        // name "a ". Repeated names are passed on in order.
        std::string_view value = kelm::text::trim(std::string_view(pair).substr(eq + 1));
        std::optional<bool> on;
        if (value == "1" || value == "true" || value == "high") on = true;
        if (value == "0" || value == "false" || value == "low") on = false;
        if (!on) return cli_error("invalid input value: " + pair, 1);
        inputs.emplace_back(pair.substr(0, eq), *on);
    }
    write_out(tools::trace(*grid, inputs));
    return {};
}

}  // namespace grid_cli
