// What the setup window shows, kept apart from the toolkit so the install thread's messages can be
// applied and checked without a display.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "channel.h"

namespace vx::setup {

inline constexpr std::string_view kReadyText =
    "Ready to install for your account. No administrator rights needed.";

struct WindowView {
    uint32_t progress = 0;
    std::string status{kReadyText};
    bool install_shown = true, cancel_shown = true, finish_shown = false;
    bool controls_enabled = true;  // Install, Browse, the folder box and the PATH box
};

// The Install click with a folder given: only Cancel stays usable until the thread answers.
void begin_install(WindowView& v);
void apply_message(WindowView& v, const InstallMessage& m);
// Applies every waiting message in order; answers whether any came.
bool drain(WindowView& v, Receiver& r);

// A status text broken into lines that each measure at most width: at blanks, and a word too long
// for a line (a long folder path) after a "/" where one fits, else after as many characters as fit.
// Every character stays, in order; blanks at a break are dropped.
std::vector<std::string> wrap_lines(std::string_view text, double width,
                                    const std::function<double(std::string_view)>& measure);

// The folder that Browse fills in for a picked folder: the pick when it may receive the kit,
// else the pick joined with "Vextral" and "4.0".
std::string browse_result(std::string_view pick);

}  // namespace vx::setup
