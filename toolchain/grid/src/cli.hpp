// The command front end of vextral-grid: the verb table, the one error value of every verb, the
// console lines, and the flag that a running pulse polls.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace grid_cli {

struct CliError {
    std::string message;  // printed after "vextral: "
    std::int32_t code;    // the exit status
};

using Args = std::vector<std::string>;
using VerbResult = std::expected<void, CliError>;
using Verb = VerbResult (*)(const Args&);

inline std::unexpected<CliError> cli_error(std::string message, std::int32_t code) {
    return std::unexpected(CliError{std::move(message), code});
}

// Results go to standard output and failures to standard error, one whole line at a time; standard
// output is flushed before each error line so the two keep their order on one console.
void out_line(std::string_view line);
void err_line(std::string_view line);
void flush_out();

bool close_requested();
void watch_for_close();

// Runs one command line (the verb and its arguments, without the program name) and answers the
// process's exit status.
int run_engine(const Args& argv);

// The most external inputs that kelm and wire enumerate: 2^20 settles is the most that still
// finishes in reasonable time; past it the two refuse and point at trace.
inline constexpr std::size_t MAX_ENUM_INPUTS = 20;

VerbResult cmd_kelm(const Args& args);
VerbResult cmd_wire(const Args& args);
VerbResult cmd_grid(const Args& args);
VerbResult cmd_play(const Args& args);
// The circuit-source verbs kfmt, lint, inspect, truth and trace.
VerbResult cmd_kelm_fmt(const Args& args);
VerbResult cmd_kelm_lint(const Args& args);
VerbResult cmd_kelm_inspect(const Args& args);
VerbResult cmd_kelm_truth(const Args& args);
VerbResult cmd_kelm_trace(const Args& args);

}  // namespace grid_cli
