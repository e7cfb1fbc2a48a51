// How a child's end reads in words, and how an owner ends one at once, whatever the system that
// reported or reaches it.

#include <fmt/format.h>

#include "platform/local_boundary/owned_child.h"

namespace korvel::platform::local_boundary {

std::string ChildExit::text() const {
  if (wait_error) return wait_error.message();
  if (exit_code) return fmt::format("exit code: {}", *exit_code);
  return fmt::format("signal: {}", signal);
}

Status<> ChildProcess::kill_group_and_reap(std::chrono::milliseconds limit) {
  if (!valid() || reaped()) return Unit{};
  const std::int64_t pid = id().number();
  if (const files::SystemError failed = end_by_force(Reach::with_its_group)) {
    return Error{fmt::format("kill {} failed: {}", pid, failed.message())};
  }
  if (!ends_within(limit)) {
    return Error{fmt::format("process {} did not end within {} s", pid,
                             std::chrono::duration_cast<std::chrono::seconds>(limit).count())};
  }
  const ChildExit exit = reap();
  if (exit.wait_error && !reaped_elsewhere(exit.wait_error)) {
    return Error{fmt::format("wait for {} failed: {}", pid, exit.wait_error.message())};
  }
  return Unit{};
}

}  // namespace korvel::platform::local_boundary
