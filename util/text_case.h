#pragma once

// Lower-casing text for comparisons that ignore letter case in any script.

#include <string>
#include <string_view>

namespace korvel {

// Every character of well-formed UTF-8 text mapped to its lower case; ill-formed bytes are kept.
std::string unicode_lower(std::string_view text);

}  // namespace korvel
