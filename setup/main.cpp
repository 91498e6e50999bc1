// vextral-setup: with arguments the command line, without them the setup window.
#include <csignal>
#include <string>
#include <vector>

#include "cli.h"
#include "ui.h"

int main(int argc, char** argv) {
    // Progress goes to standard error; a reader that went away must not kill an install midway.
    signal(SIGPIPE, SIG_IGN);
    // Past a file-size limit a write fails with EFBIG and the install's failure path runs, instead
    // of the process being killed with a part file left behind.
    signal(SIGXFSZ, SIG_IGN);
    vx::setup::Kit kit{vx::setup::kit_payload()};
    if (argc > 1) {
        std::vector<std::string> args(argv + 1, argv + argc);
        return vx::setup::run_command_line(args, kit, vx::setup::toolkit_dialogs());
    }
    return vx::setup::run_window(kit);
}
