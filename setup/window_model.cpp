#include "window_model.h"

#include "fsutil.h"
#include "install.h"

namespace vx::setup {

void begin_install(WindowView& v) {
    v.controls_enabled = false;
    v.progress = 0;
    v.status = "Installing...";
}

void apply_message(WindowView& v, const InstallMessage& m) {
    switch (m.kind) {
    case InstallMessage::Progress:
        v.progress = m.percent;
        v.status = m.text;
        break;
    case InstallMessage::Done:
        v.progress = 100;
        v.status = m.text;
        v.install_shown = v.cancel_shown = false;
        v.finish_shown = true;
        break;
    case InstallMessage::Failed:
        v.status = "Error: " + m.text;
        v.controls_enabled = true;
        break;
    }
}

bool drain(WindowView& v, Receiver& r) {
    bool any = false;
    while (auto m = r.try_receive()) {
        apply_message(v, *m);
        any = true;
    }
    return any;
}

std::string browse_result(std::string_view pick) {
    if (check_target(pick)) return std::string(pick);
    return join(join(pick, "Vextral"), kRelease);
}

}  // namespace vx::setup
