#pragma once

// The Linux process table's line of a process (/proc/{pid}/stat), as the door's question when a
// process started (run_temporary.h) and the platform's process list read it. For the Linux bodies
// alone.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::files::detail {

// Its 22nd field, the process's start in clock ticks from the boot; none for a line that has
// none.
std::optional<std::uint64_t> start_time_in_proc_stat(std::string_view stat);

}  // namespace korvel::files::detail
