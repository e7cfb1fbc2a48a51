#pragma once

// Letters mapped to their lower case by the system's own tables of Unicode, for names people
// type and compare without regard to case in any script ("Home" and "HOME", "Ärger" and
// "ärger").

#include <string>
#include <string_view>

namespace korvel::platform {

// Each character mapped to its one lower-case character; a character with none, or every
// character when the system has no Unicode tables to offer, is kept.
std::u32string lower_case(std::u32string_view characters);

}  // namespace korvel::platform
