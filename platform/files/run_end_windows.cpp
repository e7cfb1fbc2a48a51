// The door's question whether a run has ended, answered by the system's process table: its body
// lives with the platform's, under the door's declaration (core/files/run_temporary.h), since the
// door sits below platform/ and may not include it.

#include <windows.h>

#include "core/files/run_temporary.h"

namespace korvel::files {

bool run_has_ended(ProcessId run) {
  if (!run.valid() || run.number() > 0xFFFFFFFFLL) return true;
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 static_cast<DWORD>(run.number()));
  if (process == nullptr) {
    // No process has the number; one this account may not open (another account's) is running.
    return ::GetLastError() == ERROR_INVALID_PARAMETER;
  }
  // A process that has ended but whose handle another still holds keeps its number until then.
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

}  // namespace korvel::files
