/*
 * Makes a pipe with only its write end non-blocking, and wakes its reader with one byte.
 */
#include "app/shell/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/handle_linux.h"

namespace korvel::app {

Result<WakePipe> WakePipe::open() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return Error{"cannot make a pipe: " + files::os_error_text(errno)};
  // Owned first, so a failed fcntl below closes both.
  files::UniqueFd read = files::own_fd(ends[0]);
  files::UniqueFd write = files::own_fd(ends[1]);
  const int flags = ::fcntl(fd_of(write), F_GETFL);
  if (flags < 0 || ::fcntl(fd_of(write), F_SETFL, flags | O_NONBLOCK) != 0) {
    return Error{"cannot make a pipe non-blocking: " + files::os_error_text(errno)};
  }
  return WakePipe(std::move(read), std::move(write));
}

void WakePipe::wake(int write_end, unsigned char byte) {
  // A signal handler must leave errno as the interrupted code had it.
  const int saved = errno;
  // Only EINTR retries; EAGAIN from a full pipe ends the loop.
  while (::write(write_end, &byte, 1) < 0 && errno == EINTR) {
  }
  errno = saved;
}

}  // namespace korvel::app
