#include "window_model.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "fsutil.h"
#include "install.h"

namespace vx::setup {

void begin_install(WindowView& v, std::string_view folder) {
    v.folder = folder;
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

using Measure = std::function<double(std::string_view)>;

bool is_continuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

// The end of the character that begins at s[i], past its continuation bytes; s.size() past s.
size_t char_end(std::string_view s, size_t i) {
    if (i >= s.size()) return s.size();
    size_t next = i + 1;
    while (next < s.size() && is_continuation(s[next])) next++;
    return next;
}

// The bytes of the longest start of word, in whole characters, that measures at most room. Its
// length is found by doubling and then halving, so the cost follows the piece, not the word.
size_t fitting_prefix(std::string_view word, double room, const Measure& measure) {
    std::vector<size_t> ends;  // where each of the first characters ends, found as needed
    auto end_of = [&](size_t n) {  // the end of the first n characters; npos past the word
        while (ends.size() < n) {
            size_t i = ends.empty() ? 0 : ends.back();
            if (i >= word.size()) return std::string_view::npos;
            ends.push_back(char_end(word, i));
        }
        return ends[n - 1];
    };
    size_t lo = 0, hi = 1;  // lo characters fit; more than hi do not
    for (;;) {
        size_t e = end_of(hi);
        if (e == std::string_view::npos) {
            hi = ends.size();
            break;
        }
        if (measure(word.substr(0, e)) > room) {
            hi--;
            break;
        }
        lo = hi;
        hi *= 2;
    }
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (measure(word.substr(0, end_of(mid))) <= room) lo = mid;
        else hi = mid - 1;
    }
    return lo > 0 ? end_of(lo) : 0;
}

bool fits_whole(std::string_view word, double width, const Measure& measure) {
    return fitting_prefix(word, width, measure) == word.size();
}

// The longest start of word that fits in room, ending after a "/" (not the first character) when
// one is in it; else, unless only a "/" will do, at least one character. Never a part of a
// character.
size_t fitting_piece(std::string_view word, double room, const Measure& measure, bool after_slash_only) {
    size_t fit = fitting_prefix(word, room, measure);
    size_t slash = word.substr(0, fit).rfind('/');
    if (slash != std::string_view::npos && slash > 0) return slash + 1;
    if (after_slash_only) return 0;
    return fit > 0 ? fit : char_end(word, 0);
}

// Where each character of s begins, and s.size() last.
std::vector<size_t> char_starts(std::string_view s) {
    std::vector<size_t> out;
    for (size_t i = 0; i < s.size(); i++)
        if (!is_continuation(s[i])) out.push_back(i);
    out.push_back(s.size());
    return out;
}

// s with its middle cut: the first (keep + 1) / 2 and the last keep / 2 characters around "…".
std::string cut_middle(std::string_view s, size_t keep) {
    auto starts = char_starts(s);
    size_t chars = starts.size() - 1;
    if (keep >= chars) return std::string(s);
    std::string out(s.substr(0, starts[(keep + 1) / 2]));
    out += "\u2026";
    out += s.substr(starts[chars - keep / 2]);
    return out;
}

// The largest keep in [0, most] for which fits(keep), when fits(0); fits is taken to grow false as
// keep grows.
std::optional<size_t> most_kept(size_t most, const std::function<bool(size_t)>& fits) {
    if (!fits(0)) return std::nullopt;
    size_t lo = 0, hi = most;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
    }
    return lo;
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
            if (open && !fits_whole(word, width, measure)) {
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
            while (!fits_whole(word, width, measure)) {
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

std::vector<std::string> fit_lines(std::string_view text, std::string_view folder, double width, size_t max_lines,
                                   const std::function<double(std::string_view)>& measure) {
    std::vector<std::string> lines = wrap_lines(text, width, measure);
    if (lines.size() <= max_lines) return lines;
    auto fits = [&](const std::string& t) {
        auto l = wrap_lines(t, width, measure);
        if (l.size() > max_lines) return false;
        lines = std::move(l);
        return true;
    };
    // The folder as the text names it: as given, and as the install works it out.
    std::vector<std::string> forms;
    if (!folder.empty()) forms.emplace_back(folder);
    if (std::string lex = lexical_path(folder); !folder.empty() && lex != folder) forms.push_back(lex);
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    auto shortened = [&](size_t keep) {
        std::string out;
        for (size_t i = 0; i < text.size();) {
            auto form = std::find_if(forms.begin(), forms.end(), [&](const auto& f) { return text.substr(i).starts_with(f); });
            if (form == forms.end()) {
                out += text[i++];
                continue;
            }
            out += cut_middle(*form, keep);
            i += form->size();
        }
        return out;
    };
    size_t longest = forms.empty() ? 0 : char_starts(forms[0]).size() - 1;
    if (auto keep = most_kept(longest, [&](size_t k) { return fits(shortened(k)); })) {
        fits(shortened(*keep));
        return lines;
    }
    std::string rest = shortened(0);
    auto keep = most_kept(char_starts(rest).size() - 1, [&](size_t k) { return fits(cut_middle(rest, k)); });
    fits(cut_middle(rest, keep.value_or(0)));
    return lines;
}

std::string browse_result(std::string_view pick) {
    if (check_target(pick)) return std::string(pick);
    return join(join(pick, "Vextral"), kRelease);
}

}  // namespace vx::setup
