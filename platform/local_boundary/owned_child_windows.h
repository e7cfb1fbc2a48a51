#pragma once

// How a child's handle is made on Windows, for the bodies that start children alone.

#include <windows.h>

#include "core/files/handle.h"
#include "platform/local_boundary/owned_child.h"

namespace korvel::platform::local_boundary {

struct ChildProcessBody {
  // The child numbered `pid`, held by its process handle and the job object it was started in
  // (none: its end by force reaches the child alone), both now the child's handle's.
  static ChildProcess of_started(DWORD pid, files::UniqueFd process, files::UniqueFd job);
};

// The exit code a child ended by force is given: as a program that failed.
inline constexpr UINT kEndedByForceCode = 1;

}  // namespace korvel::platform::local_boundary
