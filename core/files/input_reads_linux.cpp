// The reads of standard input on Linux: read(2), with poll(2) for a read that waits on a stop.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files/handle_linux.h"
#include "core/files/input_reads.h"

namespace korvel::files {

bool wait_for_input(NativeHandle input, StopToken stop) {
  if (!stop.can_stop()) return true;
  pollfd watched[2] = {{fd_of(stop), POLLIN, 0}, {fd_of(input), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A failure of the wait leaves the read to find it.
    return ready < 0 || watched[0].revents == 0;
  }
}

bool detail::is_terminal_input(NativeHandle input) {
  return ::isatty(fd_of(input)) == 1;
}

Result<std::size_t> detail::read_input_once(NativeHandle input, char* data, std::size_t size,
                                            bool terminal) {
  for (;;) {
    const ssize_t got = ::read(fd_of(input), data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    // A terminal whose other side has gone (the window closed) answers every read with EIO:
    // that is the end of its input, not a fault of it.
    if (terminal && errno == EIO) return std::size_t{0};
    return Error{std::strerror(errno)};
  }
}

}  // namespace korvel::files
