/*
 * Polls standard error with a zero timeout and drops the line unless there is room right now.
 */
#include <poll.h>
#include <unistd.h>

#include "platform/standard_error_now.h"

namespace korvel::platform {

void write_standard_error_now(std::string_view line) {
  pollfd output{STDERR_FILENO, POLLOUT, 0};
  if (::poll(&output, 1, 0) != 1 || (output.revents & POLLOUT) == 0) return;
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace korvel::platform
