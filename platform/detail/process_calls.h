#pragma once

// What the rules of the process list and of a process's end (processes.cpp) take of the system:
// the system's table of processes, a request sent to a process by its number, and a wait for its
// end.

#include <chrono>
#include <vector>

#include "core/files/process_id.h"
#include "platform/processes.h"

namespace korvel::platform::detail {

// Every process of the system's table that runs a program of its own (on Linux one with
// arguments, not a kernel thread; on Windows neither the idle nor the System process), this one
// too, in the table's order. Processes that end or hide while being read are left out.
std::vector<ProcessEntry> read_process_table();

// What became of a request to end a process.
enum class EndSent {
  sent,     // it was sent: the process may end now
  gone,     // no process has that number now
  refused,  // this account may not end it, or nothing was sent (see below)
};

// Sends `how` (processes.h's meaning of each, on each system) to the process numbered `pid`. A
// number no process of this system can have, and the system's own first processes (Linux's
// init, pid 1; Windows' idle and System processes, 0 and 4), are refused before anything is sent.
EndSent send_end(files::ProcessId pid, EndRequest how);

// Whether the process numbered `pid` has ended within `limit`: it is gone, or on Linux a zombie
// its parent has yet to reap (it holds nothing any more).
bool process_ends_within(files::ProcessId pid, std::chrono::milliseconds limit);

}  // namespace korvel::platform::detail
