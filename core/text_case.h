#pragma once

// Lower-casing text for comparisons that ignore letter case in any script.

#include <string>
#include <string_view>

namespace korvel {

// Every character of well-formed UTF-8 text mapped to its lower case; ill-formed bytes are kept.
std::string unicode_lower(std::string_view text);

// The text with "A"-"Z" folded to "a"-"z"; every other byte kept.
std::string ascii_lower(std::string_view text);

// Equal when ASCII letters are compared without regard to case; every other byte must match, so
// the texts must have the same length in bytes.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace korvel
