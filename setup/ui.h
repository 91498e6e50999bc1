// The window toolkit's side of the installer (FLTK on X11).
#pragma once
#include <string>
#include <string_view>

#include "cli.h"
#include "install.h"

namespace vx::setup {

// Connects to the display; false (with the reason in why) when there is none.
bool open_display(std::string* why);

// The removal's question and result boxes, titled "Vextral Toolchain".
Dialogs toolkit_dialogs();

// Shows the setup window and runs it until Cancel, Finish or close; answers the exit status.
int run_window(const Kit& kit);

// A label text shown literally: the toolkit's symbol character "@" doubled.
std::string literal_label(std::string_view text);

}  // namespace vx::setup
