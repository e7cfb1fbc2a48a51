// The door's questions whether a run has ended and when a process started, answered by the
// system's process table: their bodies live with the platform's, under the door's declarations
// (core/files/run_temporary.h), since the door sits below platform/ and may not include it.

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

std::optional<std::uint64_t> process_start_time(ProcessId pid) {
  if (!pid.valid() || pid.number() > 0xFFFFFFFFLL) return std::nullopt;
  HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid.number()));
  if (process == nullptr) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool read = ::GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
  ::CloseHandle(process);
  if (!read) return std::nullopt;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

}  // namespace korvel::files
