#include "core/files/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"

namespace korvel::files {

Status<> hold_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held == -1)
      return Error{"cannot hold the closed descriptor " + std::to_string(fd) +
                   " on /dev/null: " + os_error_text(errno)};
    // The lowest free number, and so this one while the ones below it are open; the
    // descriptor is the program's own, not its children's: a child gets what it is given.
    if (held != fd) {
      const bool moved = ::dup3(held, fd, O_CLOEXEC) == fd;
      const int error = errno;
      ::close(held);
      if (!moved)
        return Error{"cannot hold the closed descriptor " + std::to_string(fd) +
                     " on /dev/null: " + os_error_text(error)};
    }
  }
  return Unit{};
}

NativeHandle standard_input() {
  return handle_of_fd(STDIN_FILENO);
}

NativeHandle standard_output() {
  return handle_of_fd(STDOUT_FILENO);
}

NativeHandle standard_error() {
  return handle_of_fd(STDERR_FILENO);
}

}  // namespace korvel::files
