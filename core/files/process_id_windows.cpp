/*
 * Widens the system's unsigned 32-bit process id into a ProcessId.
 */
#include <windows.h>

#include "core/files/process_id.h"

namespace korvel::files {

ProcessId this_process() {
  return ProcessId(static_cast<std::int64_t>(::GetCurrentProcessId()));
}

}  // namespace korvel::files
