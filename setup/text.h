// Text helpers of the installer: UTF-8 checks, Unicode white space and lower case.
#pragma once
#include <string>
#include <string_view>

namespace vx::setup {

bool valid_utf8(std::string_view s);

// Removes the Unicode White_Space characters at both ends.
std::string_view trim_ws(std::string_view s);

// The Unicode default lower case of each character; bytes that are not UTF-8 stay as they are.
std::string to_lower(std::string_view s);

}  // namespace vx::setup
