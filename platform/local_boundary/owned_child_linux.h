#pragma once

// How a child's handle is made on Linux, for the bodies that start children alone.

#include <sys/types.h>

#include "platform/local_boundary/owned_child.h"

namespace korvel::platform::local_boundary {

struct ChildProcessBody {
  // The child numbered `pid`, just started and not yet reaped, so that the number still names it
  // while its pidfd is opened; held by its number alone where the kernel has no pidfd.
  static ChildProcess of_started(pid_t pid);
};

}  // namespace korvel::platform::local_boundary
