#pragma once

// The machine's user namespace told by a process's user map, for the Linux body
// (machine_rights_linux.cpp) and its test alone.

#include <string_view>

namespace korvel::platform::detail {

// Whether `uid_map` (the text of /proc/self/uid_map) is the machine's own: one line that maps the
// whole range of users to itself, "0 0 4294967295" (the kernel pads its fields with spaces).
bool is_machines_own_user_map(std::string_view uid_map);

}  // namespace korvel::platform::detail
