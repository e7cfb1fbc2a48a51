#pragma once

// The bounds a profiles file is read within: every list in it as long as the connect commands
// take a list of addresses (a profile is one of those lists made to stay), and few enough values
// in all that reading it costs a bounded amount of memory. A file past them is looked at without
// being read into memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::app {

// The most entries of one list: the connect commands' most addresses.
inline constexpr std::size_t kMostProfileListEntries = 65536;
// The most values of the whole file: sixteen lists at their bound.
inline constexpr std::size_t kMostProfileValues = std::size_t{16} * kMostProfileListEntries;

// Why a text is past those bounds, in words; none when it keeps within them or is not JSON (its
// read says what is wrong with it then).
std::optional<std::string> profiles_past_bounds(std::string_view text);

}  // namespace korvel::app
