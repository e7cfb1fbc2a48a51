// A child's output pipe and a stop's look, on Linux's descriptors.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"
#include "platform/detail/child_output.h"

namespace korvel::platform {

Result<OutputPipe, files::SystemError> output_pipe() {
  std::array<int, 2> ends{-1, -1};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return files::last_system_error();
  OutputPipe pipe{files::own_fd(ends[0]), files::own_fd(ends[1])};
  return pipe;
}

bool stop_is_ready(files::StopToken stop) {
  const int fd = files::fd_of(stop);
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace korvel::platform
