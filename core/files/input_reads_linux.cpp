// The reads of standard input on Linux: read(2), with poll(2) for a read that waits on a stop.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files/handle_linux.h"
#include "core/files/input_reads.h"

namespace korvel::files {

namespace {

// One read, repeated when a signal interrupted it; -1 with errno set when it failed.
ssize_t read_once(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Waits for input on `fd` or for `stop` to be readable: false when `stop` is. A failure of the
// wait leaves the read to find it.
bool stopped_or_input(int stop, int fd) {
  pollfd watched[2] = {{stop, POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    return ready < 0 || watched[0].revents == 0;
  }
}

}  // namespace

Result<std::size_t> read_some(NativeHandle input, char* data, std::size_t size) {
  const ssize_t got = read_once(fd_of(input), data, size);
  if (got < 0) return Error{std::strerror(errno)};
  return static_cast<std::size_t>(got);
}

InputFileBuffer::InputFileBuffer(NativeHandle input, StopToken stop)
    : input_(input), stop_(stop), terminal_(::isatty(fd_of(input)) == 1) {}

InputFileBuffer::int_type InputFileBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  // A failed descriptor stays failed: what a later read would give is not the rest of the input.
  if (failure_) return traits_type::eof();
  if (stop_.can_stop() && !stopped_or_input(fd_of(stop_), fd_of(input_))) {
    failure_ = Error{"the program is ending"};
    return traits_type::eof();
  }
  const ssize_t got = read_once(fd_of(input_), buffer_.data(), buffer_.size());
  if (got < 0) {
    // A terminal whose other side has gone (the window closed) answers every read with EIO:
    // that is the end of its input, not a fault of it.
    if (terminal_ && errno == EIO) return traits_type::eof();
    failure_ = Error{std::strerror(errno)};
    return traits_type::eof();
  }
  if (got == 0) return traits_type::eof();
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}

}  // namespace korvel::files
