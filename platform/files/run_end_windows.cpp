// The door's questions of a run, answered by the system's process table: their bodies live with
// the platform's, under the door's declarations (core/files/run_identity.h), since the door sits
// below platform/ and may not include it.

#include <windows.h>

#include "core/files/run_identity.h"

namespace korvel::files {

namespace {

constexpr std::int64_t kLargestProcessNumber = 0xFFFFFFFFLL;

// The process of the number, opened to be asked of, or why it could not be.
HANDLE opened(ProcessId pid) {
  return ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                       static_cast<DWORD>(pid.number()));
}

}  // namespace

std::optional<std::uint64_t> start_of_process(ProcessId pid) {
  if (!pid.valid() || pid.number() > kLargestProcessNumber) return std::nullopt;
  HANDLE process = opened(pid);
  if (process == nullptr) return std::nullopt;
  std::optional<std::uint64_t> start;
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  // A process that has ended keeps its number while a handle of it is open: it holds nothing.
  if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
      ::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    start = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  }
  ::CloseHandle(process);
  return start;
}

RunIdentity this_run() {
  const ProcessId me = this_process();
  return {me, start_of_process(me)};
}

bool process_number_in_use(ProcessId pid) {
  if (!pid.valid() || pid.number() > kLargestProcessNumber) return false;
  HANDLE process = opened(pid);
  if (process == nullptr) {
    // No process has the number; one this account may not open (another account's) is running.
    return ::GetLastError() != ERROR_INVALID_PARAMETER;
  }
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

}  // namespace korvel::files
