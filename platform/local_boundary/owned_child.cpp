// How a child's end reads in words, whatever the system that reported it.

#include <fmt/format.h>

#include "platform/local_boundary/owned_child.h"

namespace korvel::platform::local_boundary {

std::string ChildExit::text() const {
  if (wait_error) return wait_error.message();
  if (exit_code) return fmt::format("exit code: {}", *exit_code);
  return fmt::format("signal: {}", signal);
}

}  // namespace korvel::platform::local_boundary
