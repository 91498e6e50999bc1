#include "ui.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Native_File_Chooser.H>
#include <FL/Fl_Progress.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>

#include "window_model.h"

namespace vx::setup {

namespace {

constexpr int kWidth = 560, kHeight = 400;

// DejaVu Sans and DejaVu Sans Mono stand in for the system fonts; sizes are the em heights that
// give the intended cell heights (28, 15 and 14 pixels).
constexpr Fl_Font kTitleFont = FL_FREE_FONT, kBodyFont = FL_FREE_FONT + 1, kPathFont = FL_FREE_FONT + 2;
constexpr int kTitleSize = 24, kBodySize = 13, kPathSize = 12;

bool g_display_open = false;

// VEXTRAL_SETUP_TRACE names a file that receives each new status line, for tests that drive the
// window from outside and cannot read its labels.
FILE* g_trace = nullptr;

struct SetupWindow {
    explicit SetupWindow(const Kit& k) : kit(k) {}
    Kit kit;
    Fl_Double_Window* window = nullptr;
    Fl_Box *title_label = nullptr, *tagline_label = nullptr, *version_label = nullptr, *folder_label = nullptr,
           *status_label = nullptr;
    Fl_Input* folder_input = nullptr;
    Fl_Button *browse_button = nullptr, *install_button = nullptr, *cancel_button = nullptr, *finish_button = nullptr;
    Fl_Check_Button* path_check = nullptr;
    Fl_Progress* progress_bar = nullptr;
    Channel channel = make_channel();
    WindowView view;
    std::optional<std::string> status_shown;  // the status text last shown
    std::string status_text;  // the label the status line shows (the toolkit keeps a pointer)
    bool install_started = false;
};

// The status line shows the whole text, wrapped to its width: a text of more than two lines makes
// the line taller, down to the buttons, and then its letters smaller, so every word stays readable.
// What even the smallest letters cannot hold has the folder's path shortened in the middle.
void set_status(SetupWindow& s, const std::string& text) {
    constexpr int kMinH = 40, kMaxH = 86;  // the line begins at 250 and the buttons at 340
    constexpr int kSmallestSize = 9;
    const double text_width = s.status_label->w() - 8;  // inside the label's margins
    auto measure = [](std::string_view t) { return fl_width(t.data(), int(t.size())); };
    std::vector<std::string> lines;
    int size = kBodySize;
    for (;; size--) {
        fl_font(kBodyFont, size);
        const size_t max_lines = size_t(kMaxH / fl_height());
        lines = size > kSmallestSize ? wrap_lines(text, text_width, measure)
                                     : fit_lines(text, s.view.folder, text_width, max_lines, measure);
        if (lines.size() <= max_lines || size == kSmallestSize) break;
    }
    const int height = int(lines.size()) * fl_height();
    std::string joined;
    for (const auto& l : lines) joined += (joined.empty() ? "" : "\n") + l;
    s.status_text = literal_label(joined);
    s.status_label->labelsize(size);
    s.status_label->size(s.status_label->w(), std::max(kMinH, height));  // where build() put it
    s.status_label->label(s.status_text.c_str());
}

void show_view(SetupWindow& s) {
    const WindowView& v = s.view;
    s.progress_bar->value(float(v.progress));
    if (!s.status_shown || v.status != *s.status_shown) {
        if (g_trace) {
            fprintf(g_trace, "%u %s\n", unsigned(v.progress), v.status.c_str());
            fflush(g_trace);
        }
        s.status_shown = v.status;
        set_status(s, v.status);
    }
    for (Fl_Widget* w : {static_cast<Fl_Widget*>(s.install_button), static_cast<Fl_Widget*>(s.browse_button),
                         static_cast<Fl_Widget*>(s.folder_input), static_cast<Fl_Widget*>(s.path_check)}) {
        if (v.controls_enabled) w->activate();
        else w->deactivate();
    }
    auto shown = [](Fl_Widget* w, bool on) { on ? w->show() : w->hide(); };
    const bool finishing = v.finish_shown && !s.finish_button->visible();
    shown(s.install_button, v.install_shown);
    shown(s.cancel_button, v.cancel_shown);
    shown(s.finish_button, v.finish_shown);
    if (finishing) s.finish_button->take_focus();  // the one control left to use
    s.window->redraw();
}

void quit(SetupWindow& s) {
    // Nothing is asked, also while an install runs: the program ends and the thread with it.
    s.window->hide();
}

void on_quit(Fl_Widget*, void* p) { quit(*static_cast<SetupWindow*>(p)); }

void on_browse(Fl_Widget*, void* p) {
    auto& s = *static_cast<SetupWindow*>(p);
    Fl_Native_File_Chooser chooser(Fl_Native_File_Chooser::BROWSE_DIRECTORY);
    chooser.title("Select install directory");
    int r = chooser.show();
    if (r == -1) {
        fl_message_title("Vextral Toolchain Setup");
        fl_message("Failed to open dialog: %s", chooser.errmsg() ? chooser.errmsg() : "unknown error");
        return;
    }
    if (r != 0 || !chooser.filename() || !*chooser.filename()) return;
    s.folder_input->value(browse_result(chooser.filename()).c_str());
}

void on_install(Fl_Widget*, void* p) {
    auto& s = *static_cast<SetupWindow*>(p);
    std::string folder = s.folder_input->value();
    bool add_path = s.path_check->value() != 0;
    if (folder.empty()) {
        fl_message_title("Vextral Toolchain Setup");
        fl_message("%s", "Please select an install directory.");
        return;
    }
    begin_install(s.view, folder);
    try {
        std::thread(install_worker, s.kit, folder, add_path, s.channel.sender).detach();
        s.install_started = true;
    } catch (const std::system_error& e) {
        apply_message(s.view, {InstallMessage::Failed, 0, std::string("cannot start the install: ") + e.what()});
    }
    show_view(s);
}

void on_tick(void* p) {
    auto& s = *static_cast<SetupWindow*>(p);
    if (drain(s.view, *s.channel.receiver)) show_view(s);
    Fl::repeat_timeout(0.1, on_tick, p);
}

Fl_Box* static_text(int x, int y, int w, int h, const char* text, Fl_Font font, int size) {
    auto* b = new Fl_Box(x, y, w, h, text);
    b->box(FL_NO_BOX);
    b->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
    b->labelfont(font);
    b->labelsize(size);
    return b;
}

// A push button that the keyboard presses with Enter as well as Space while it has the focus, as
// a dialog's buttons are.
class PushButton : public Fl_Button {
public:
    using Fl_Button::Fl_Button;
    int handle(int event) override {
        const int key = Fl::event_key();
        if (event == FL_KEYBOARD && Fl::focus() == this && (key == FL_Enter || key == FL_KP_Enter) &&
            !(Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META))) {
            simulate_key_action();
            do_callback();
            return 1;
        }
        return Fl_Button::handle(event);
    }
};

Fl_Button* push_button(int x, int y, int w, int h, const char* text, Fl_Callback* cb, void* p) {
    auto* b = new PushButton(x, y, w, h, text);
    b->labelfont(kBodyFont);
    b->labelsize(kBodySize);
    b->callback(cb, p);
    return b;
}

void build(SetupWindow& s) {
    Fl::set_font(kTitleFont, "BDejaVu Sans");
    Fl::set_font(kBodyFont, " DejaVu Sans");
    Fl::set_font(kPathFont, " DejaVu Sans Mono");
    fl_message_font(kBodyFont, kBodySize);

    int sx, sy, sw, sh;
    Fl::screen_xywh(sx, sy, sw, sh, 300, 300);
    s.window = new Fl_Double_Window(sx + (sw - kWidth) / 2, sy + (sh - kHeight) / 2, kWidth, kHeight,
                                    "Vextral Toolchain Setup");
    s.window->size_range(kWidth, kHeight, kWidth, kHeight);
    s.window->callback(on_quit, &s);

    s.title_label = static_text(20, 18, 520, 42, "VEXTRAL TOOLCHAIN", kTitleFont, kTitleSize);
    s.tagline_label = static_text(20, 58, 520, 22, "think in voltage. code in hazel.", kBodyFont, kBodySize);
    s.version_label = static_text(20, 80, 520, 20, "Version 4.0 \u00b7 Iteration:Firstfall", kBodyFont, kBodySize);
    s.folder_label = static_text(20, 120, 200, 22, "Install directory:", kBodyFont, kBodySize);
    s.folder_input = new Fl_Input(20, 144, 440, 26);
    s.folder_input->textfont(kPathFont);
    s.folder_input->textsize(kPathSize);
    s.folder_input->value(default_target().c_str());
    s.browse_button = push_button(470, 144, 70, 26, "Browse...", on_browse, &s);
    s.path_check = new Fl_Check_Button(20, 180, 420, 24, "Add the vextral command to my PATH (recommended)");
    s.path_check->labelfont(kBodyFont);
    s.path_check->labelsize(kBodySize);
    s.path_check->value(1);
    s.progress_bar = new Fl_Progress(20, 220, 520, 24);
    s.progress_bar->minimum(0);
    s.progress_bar->maximum(100);
    s.progress_bar->value(0);
    s.progress_bar->selection_color(FL_DARK_GREEN);
    s.status_label = static_text(20, 250, 520, 40, "", kBodyFont, kBodySize);
    s.status_label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);  // its text comes wrapped (set_status)
    s.install_button = push_button(310, 340, 110, 32, "Install", on_install, &s);
    s.cancel_button = push_button(430, 340, 110, 32, "Cancel", on_quit, &s);
    s.finish_button = push_button(310, 340, 110, 32, "Finish", on_quit, &s);
    s.window->end();
    show_view(s);

    Fl::add_timeout(0.1, on_tick, &s);
    s.window->show();
    s.folder_input->take_focus();
}

}  // namespace

std::string literal_label(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '@') out += '@';
        out += c;
    }
    return out;
}

bool open_display(std::string* why) {
    if (g_display_open) return true;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        const char* name = getenv("DISPLAY");
        if (why) *why = name && *name ? std::string("cannot open display ") + name : "no display (DISPLAY is not set)";
        return false;
    }
    fl_open_display(d);
    fl_close = "OK";  // the information boxes' one button
    g_display_open = true;
    return true;
}

Dialogs toolkit_dialogs() {
    Dialogs d;
    d.open = [] { return open_display(nullptr); };
    d.ask = [](const std::string& text) {
        fl_message_title("Vextral Toolchain");
        return fl_choice("%s", "No", "Yes", nullptr, literal_label(text).c_str()) == 1;
    };
    d.tell = [](const std::string& text) {
        fl_message_title("Vextral Toolchain");
        fl_message("%s", literal_label(text).c_str());
    };
    return d;
}

int run_window(const Kit& kit) {
    std::string why;
    if (!open_display(&why)) {
        fprintf(stderr, "[vextral-setup] the window system failed to start: %s\n", why.c_str());
        return 1;
    }
    if (const char* trace = getenv("VEXTRAL_SETUP_TRACE"); trace && *trace) g_trace = fopen(trace, "ae");
    auto* s = new SetupWindow(kit);
    build(*s);
    Fl::run();
    fflush(stdout);
    fflush(stderr);
    // An install thread may still be writing; the process ends with it, as Quit promises.
    if (s->install_started) _exit(0);
    delete s->window;
    delete s;
    return 0;
}

}  // namespace vx::setup
