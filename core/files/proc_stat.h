#pragma once

// What Linux's line of a process in its table (/proc/{pid}/stat) says of the process: read by the
// process list and by the question whether a run has ended alike.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::files {

// Field 22 of the line: clock ticks from the boot to the process's start. The fields are counted
// from the end of the name, which is in parentheses and may hold blanks and parentheses itself.
std::optional<std::uint64_t> start_time_in_proc_stat(std::string_view stat);

// Whether the line's state (field 3) is "Z": a process that has ended and holds nothing, whose
// parent has yet to reap it.
bool zombie_in_proc_stat(std::string_view stat);

}  // namespace korvel::files
