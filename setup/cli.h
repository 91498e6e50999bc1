// The setup command line: options, the install or the removal, progress on standard error.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "install.h"

namespace vx::setup {

// The message boxes the removal uses; the window toolkit provides them.
struct Dialogs {
    std::function<bool()> open;                    // false when no display can be reached
    std::function<bool(const std::string&)> ask;   // a Yes/No question; true for Yes
    std::function<void(const std::string&)> tell;  // an information box with OK
};

inline constexpr std::string_view kUsage =
    "vextral setup [--target DIR] [--no-path] [--no-register]\n"
    "vextral setup --uninstall [DIR] [--quiet]\n"
    "With no arguments it opens the setup window.\n";

void print_progress(uint32_t percent, std::string_view text);

// args: the arguments after the program's own name. Answers the exit status.
int run_command_line(const std::vector<std::string>& args, const Kit& kit, const Dialogs& dialogs);

}  // namespace vx::setup
