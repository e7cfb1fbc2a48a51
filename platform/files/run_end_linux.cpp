// The door's question whether a run has ended, answered by the system's process table: its body
// lives with the platform's, under the door's declaration (core/files/run_temporary.h), since the
// door sits below platform/ and may not include it.

#include <signal.h>

#include <cerrno>
#include <limits>

#include "core/files/run_temporary.h"

namespace korvel::files {

bool run_has_ended(ProcessId run) {
  // A number no single process has (0 and -n name groups to kill) is no run that goes on.
  if (!run.valid() || run.number() > std::numeric_limits<pid_t>::max()) return true;
  // Signal 0 sends nothing: it only asks whether the process is there.
  return ::kill(static_cast<pid_t>(run.number()), 0) != 0 && errno == ESRCH;
}

}  // namespace korvel::files
