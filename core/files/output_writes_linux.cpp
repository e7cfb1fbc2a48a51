// The writes of standard output on Linux: write(2), with poll(2) for a write that waits on a stop.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/output_file.h"
#include "core/files/output_writes.h"

namespace korvel::files {

namespace {

// A write that failed with the error number `number`, in its words.
Error write_failed(int number) {
  return Error{write_error_kind(SystemError(number, std::system_category())),
               os_error_text(number)};
}

// Writes all of `bytes`, waiting for room only while `stop` is not readable.
Status<Error> write_until_stopped(int fd, int stop, bool may_block, std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd watched[2] = {{stop, POLLIN, 0}, {fd, POLLOUT, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return write_failed(errno);
    }
    if (watched[0].revents != 0) return Error{kStoppedText};
    // A pipe that polls writable has room for PIPE_BUF bytes at least: a write of no more than
    // that never blocks past the stop.
    const std::size_t piece =
        may_block ? std::min<std::size_t>(bytes.size(), PIPE_BUF) : bytes.size();
    const ssize_t n = ::write(fd, bytes.data(), piece);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return write_failed(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

// Writes all of `bytes` to `fd`, whose writes never wait: each takes what room there is, and a
// full output is waited on while `stop` is not readable.
Status<Error> write_as_room_comes(int fd, int stop, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return write_failed(errno);
    pollfd watched[2] = {{stop, POLLIN, 0}, {fd, POLLOUT, 0}};
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) return write_failed(errno);
    if (watched[0].revents != 0) return Error{kStoppedText};
  }
  return Unit{};
}

// Whether a write to `fd` can wait for a reader: anything but a regular file.
bool writes_may_block(int fd) {
  struct stat status {};
  return ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);
}

// `fd`'s terminal or pipe opened anew, its writes never waiting, when `fd` is open for writing
// and the system's own name of the descriptor opens the very same file; none otherwise (a
// descriptor held on a file it cannot write, a socket, no /proc). Nothing is written through the
// new handle that `fd` could not write.
UniqueFd opened_unwaiting(int fd) {
  const int access = ::fcntl(fd, F_GETFL);
  if (access == -1 || ((access & O_ACCMODE) != O_WRONLY && (access & O_ACCMODE) != O_RDWR)) {
    return {};
  }
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  UniqueFd opened = own_fd(::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!opened.valid()) return {};
  struct stat was {};
  struct stat is {};
  if (::fstat(fd, &was) != 0 || ::fstat(fd_of(opened), &is) != 0 || was.st_dev != is.st_dev ||
      was.st_ino != is.st_ino || was.st_rdev != is.st_rdev ||
      !(S_ISCHR(is.st_mode) || S_ISFIFO(is.st_mode))) {
    return {};
  }
  return opened;
}

}  // namespace

OutputFileBuffer::OutputFileBuffer(NativeHandle output, StopToken stop)
    : output_(output),
      stop_(stop),
      terminal_(::isatty(fd_of(output)) == 1),
      may_block_(writes_may_block(fd_of(output))) {
  if (may_block_ && stop_.can_stop()) unwaiting_ = opened_unwaiting(fd_of(output));
}

Status<> OutputFileBuffer::write_through(std::string_view bytes) {
  if (unwaiting_.valid()) return write_as_room_comes(fd_of(unwaiting_), fd_of(stop_), bytes);
  if (!stop_.can_stop()) {
    if (auto written = write_all(output_, bytes); !written) {
      return write_failed(written.error().value());
    }
    return Unit{};
  }
  return write_until_stopped(fd_of(output_), fd_of(stop_), may_block_, bytes);
}

}  // namespace korvel::files
