// Text helpers of the installer: UTF-8 checks, Unicode white space and lower case.
#pragma once
#include <string>
#include <string_view>

namespace vx::setup {

bool valid_utf8(std::string_view s);

// Removes the Unicode White_Space characters at both ends.
std::string_view trim_ws(std::string_view s);

}  // namespace vx::setup
