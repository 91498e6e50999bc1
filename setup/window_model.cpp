#include "window_model.h"

#include <algorithm>
#include <utility>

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

namespace {

// The longest start of word that fits in room, ending after a "/" (not the first character) when
// one is in it; else, unless
// only a "/" will do, at least one character. Never a part of a character.
size_t fitting_piece(std::string_view word, double room, const std::function<double(std::string_view)>& measure,
                     bool after_slash_only) {
    size_t fit = 0, slash = 0;
    for (size_t i = 0; i < word.size();) {
        size_t next = i + 1;
        while (next < word.size() && (static_cast<unsigned char>(word[next]) & 0xC0) == 0x80) next++;
        if (measure(word.substr(0, next)) > room && (fit > 0 || after_slash_only)) break;
        fit = next;
        if (word[i] == '/' && i > 0) slash = fit;
        i = next;
    }
    return slash > 0 || after_slash_only ? slash : fit;
}

}  // namespace

std::vector<std::string> wrap_lines(std::string_view text, double width,
                                    const std::function<double(std::string_view)>& measure) {
    std::vector<std::string> lines;
    for (size_t p = 0; p <= text.size();) {  // each line break of the text begins a new line
        size_t p_end = std::min(text.find('\n', p), text.size());
        std::string_view para = text.substr(p, p_end - p);
        p = p_end + 1;
        std::string line;
        bool open = false;  // whether the line has begun
        for (size_t i = 0; i <= para.size();) {
            size_t end = std::min(para.find(' ', i), para.size());
            std::string_view word = para.substr(i, end - i);
            i = end + 1;
            if (open && measure(line + " " + std::string(word)) <= width) {
                line += ' ';
                line += word;
                continue;
            }
            if (open && word.empty()) continue;  // a blank that falls at a break
            if (open && measure(word) > width) {
                // A word longer than a line (a folder path) begins on this line when it can break
                // after a "/" in the room that is left.
                size_t n = fitting_piece(word, width - measure(line + " "), measure, true);
                if (n > 0) {
                    line += ' ';
                    line += word.substr(0, n);
                    word.remove_prefix(n);
                }
            }
            if (open) {
                while (line.ends_with(' ')) line.pop_back();
                lines.push_back(std::exchange(line, {}));
            }
            while (measure(word) > width) {
                size_t n = fitting_piece(word, width, measure, false);
                lines.emplace_back(word.substr(0, n));
                word.remove_prefix(n);
            }
            line = word;
            open = !word.empty();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string browse_result(std::string_view pick) {
    if (check_target(pick)) return std::string(pick);
    return join(join(pick, "Vextral"), kRelease);
}

}  // namespace vx::setup
