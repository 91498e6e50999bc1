// fmt("line {}: {}", n, text): the "{}" placeholders filled in order with text or decimal numbers.
// A small stand-in for std::format, which the compiler's library does not have yet.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace kelm {

namespace detail {

inline void fmt_append(std::string& out, std::string_view s) { out += s; }
inline void fmt_append(std::string& out, const std::string& s) { out += s; }
inline void fmt_append(std::string& out, const char* s) { out += s; }
template <std::integral T>
void fmt_append(std::string& out, T v) { out += std::to_string(v); }

}  // namespace detail

template <class... A>
std::string fmt(std::string_view pattern, const A&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(args));
    auto one = [&](const auto& arg) {
        std::size_t at = pattern.find("{}");
        if (at == std::string_view::npos) return;
        out += pattern.substr(0, at);
        detail::fmt_append(out, arg);
        pattern.remove_prefix(at + 2);
    };
    (one(args), ...);
    out += pattern;
    return out;
}

}  // namespace kelm
