#pragma once

// What the rules of the process list (processes.cpp) take of the system: the system's table of
// processes and one process of it.

#include <optional>
#include <vector>

#include "core/files/process_id.h"
#include "platform/processes.h"

namespace korvel::platform::detail {

// Every process of the system's table that runs a program of its own (on Linux one with
// arguments, not a kernel thread; on Windows neither the idle nor the System process), this one
// too, in the table's order. Processes that end or hide while being read are left out.
std::vector<ProcessEntry> read_process_table();

// The process numbered `pid` as read_process_table() would show it; none when none such has it.
std::optional<ProcessEntry> read_process_entry(files::ProcessId pid);

}  // namespace korvel::platform::detail
