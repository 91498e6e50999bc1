/*
 * Dispatches one command line to a verb handler by an exact match on the verb's name. A handler's
 * error value, or any exception it throws, becomes one "vextral: " line on standard error plus an
 * exit status. Console writes are ordered so that result lines and error lines keep their sequence
 * on a shared terminal. watch_for_close installs a SIGINT and SIGTERM handler that only raises an
 * atomic flag, which long-running verbs poll through close_requested.
 */
#include "cli.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>

#include "pulse.hpp"

namespace grid_cli {

namespace {

// Written by the signal handler and read by close_requested; being atomic keeps that store and
// load well defined between the handler and the running verb.
std::atomic<bool> CLOSE_REQUESTED{false};

// The handler only sets the flag and does no other work, so the verb itself chooses the point at
// which it stops.
void on_close_signal(int) { CLOSE_REQUESTED.exchange(true); }

struct VerbEntry {
    std::string_view name;
    Verb handler;
};

// The verb table, compared exactly, case included.
constexpr VerbEntry VERBS[] = {
    {"kelm", cmd_kelm},   {"grid", cmd_grid},   {"wire", cmd_wire},     {"play", cmd_play},
    {"pulse", cmd_pulse}, {"press", cmd_press}, {"insert", cmd_insert}, {"kfmt", cmd_kelm_fmt},
    {"lint", cmd_kelm_lint}, {"inspect", cmd_kelm_inspect}, {"truth", cmd_kelm_truth},
    {"trace", cmd_kelm_trace},
};

constexpr std::string_view HELP_LINE =
    "vextral-grid runs the circuit commands of vextral: see `vextral help`.";

// Writes the bytes and then a line feed, without flushing; callers decide when the stream is
// flushed.
void write_all(std::FILE* f, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fputc('\n', f);
}

}  // namespace

void out_line(std::string_view line) { write_all(stdout, line); }

// Standard output is flushed first so that result lines still buffered come out before this error
// line, not after it.
void err_line(std::string_view line) {
    std::fflush(stdout);
    write_all(stderr, line);
    std::fflush(stderr);
}

void flush_out() { std::fflush(stdout); }

bool close_requested() { return CLOSE_REQUESTED.load(); }

// sa_flags stays zero, so SA_RESTART is not set and a blocking system call can return EINTR; the
// read and write loops in files.cpp retry on EINTR for this reason.
void watch_for_close() {
    struct sigaction sa {};
    sa.sa_handler = on_close_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

// An empty command line or an unknown verb prints the help line and answers status 2; the table's
// names are all distinct, so at most one entry matches.
int run_engine(const Args& argv) {
    const VerbEntry* entry = nullptr;
    if (!argv.empty())
        for (const VerbEntry& e : VERBS)
            if (e.name == argv[0]) entry = &e;
    if (!entry) {
        err_line(HELP_LINE);
        return 2;
    }
    // Drops the verb itself, so the handler sees only its own arguments.
    Args args(argv.begin() + 1, argv.end());
    int status = 0;
    // The fault boundary: a broken assumption inside a verb ends the run with one report line
    // and status 3, never a crash report.
    try {
        VerbResult r = entry->handler(args);
        if (!r) {
            err_line("vextral: " + r.error().message);
            // A verb's failure exits with the code the verb chose, for example 1 from keep_source.
            status = r.error().code;
        }
    } catch (const std::exception& e) {
        err_line(std::string("vextral: the grid engine stopped on this input: ") + e.what());
        status = 3;
    } catch (...) {
        err_line("vextral: the grid engine stopped on this input: ");
        status = 3;
    }
    // Output the verb wrote is flushed on every path, including after a caught exception.
    flush_out();
    return status;
}

}  // namespace grid_cli
