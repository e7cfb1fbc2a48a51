#pragma once

#include <string>
#include <string_view>

namespace korvel {

// The text without the characters of Unicode's White_Space property at either end.
std::string trim_white_space(std::string_view text);

}  // namespace korvel
