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
    std::string folder;  // the folder box's text when Install was clicked
    uint32_t progress = 0;
    std::string status{kReadyText};
    bool install_shown = true, cancel_shown = true, finish_shown = false;
    bool controls_enabled = true;  // Install, Browse, the folder box and the PATH box
};

// The Install click with a folder given: only Cancel stays usable until the thread answers.
void begin_install(WindowView& v, std::string_view folder);
void apply_message(WindowView& v, const InstallMessage& m);
// Applies every waiting message in order; answers whether any came.
bool drain(WindowView& v, Receiver& r);

// A status text broken into lines that each measure at most width: at blanks, and a word too long
// for a line (a long folder path) after a "/" where one fits, else after as many characters as fit.
// Every character stays, in order; blanks at a break are dropped.
std::vector<std::string> wrap_lines(std::string_view text, double width,
                                    const std::function<double(std::string_view)>& measure);

// The status text as at most max_lines lines of wrap_lines. A text that needs more has the folder's
// path shortened in the middle wherever the text names it (as given or with "." and ".." worked
// out), an ellipsis in place of what is cut and as much of both ends kept as the lines hold; a text
// that still needs more is itself cut in the middle.
std::vector<std::string> fit_lines(std::string_view text, std::string_view folder, double width, size_t max_lines,
                                   const std::function<double(std::string_view)>& measure);

// The folder that Browse fills in for a picked folder: the pick when it may receive the kit,
// else the pick joined with "Vextral" and "4.0".
std::string browse_result(std::string_view pick);

}  // namespace vx::setup
