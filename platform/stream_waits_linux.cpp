#include "platform/stream_waits.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "core/files/handle_linux.h"

namespace korvel::platform {
namespace {

// What goes to a regular file at once.
constexpr std::size_t kFilePiece = std::size_t{1} << 20;

int milliseconds(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return -1;
  return static_cast<int>(std::clamp<std::int64_t>(timeout->count(), 0, INT_MAX));
}

TransferStop stop_of(int error) {
  if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) return TransferStop::again;
  // A pipe's page or a socket's buffer the kernel could not have now: the stream is whole.
  if (error == ENOMEM || error == ENOBUFS) return TransferStop::later;
  return TransferStop::failed;
}

}  // namespace

std::optional<files::NativeHandle> handle_of_stream(std::FILE* stream) {
  const int fd = ::fileno(stream);
  if (fd < 0) return std::nullopt;
  std::fflush(stream);
  return files::handle_of_fd(fd);
}

files::NativeHandle handle_of_standard(StandardStream stream) {
  switch (stream) {
    case StandardStream::input:
      return files::handle_of_fd(STDIN_FILENO);
    case StandardStream::output:
      return files::handle_of_fd(STDOUT_FILENO);
    case StandardStream::error:
      break;
  }
  return files::handle_of_fd(STDERR_FILENO);
}

std::optional<std::size_t> write_piece_of(files::NativeHandle handle) {
  struct stat st {};
  if (::fstat(files::fd_of(handle), &st) != 0) return std::nullopt;
  return S_ISREG(st.st_mode) ? kFilePiece : PIPE_BUF;
}

namespace {

Readiness wait_on(files::NativeHandle handle, Direction direction, const WakeEvent* wake,
                  std::optional<std::chrono::milliseconds> timeout) {
  const short wanted = direction == Direction::read ? POLLIN : POLLOUT;
  pollfd ends[2] = {{files::fd_of(handle), wanted, 0},
                    {wake ? files::fd_of(wake->handle()) : -1, POLLIN, 0}};
  Readiness seen;
  if (::poll(ends, wake ? 2 : 1, milliseconds(timeout)) < 0) {
    const int error = errno;
    if (error == ENOMEM || error == EAGAIN) std::this_thread::sleep_for(kShortOfMemoryPause);
    seen.failed = error != EINTR && error != ENOMEM && error != EAGAIN;
    return seen;
  }
  seen.woken = wake && ends[1].revents != 0;
  seen.closed = (ends[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  seen.ready = (ends[0].revents & wanted) != 0;
  return seen;
}

}  // namespace

Readiness wait_ready(files::NativeHandle handle, Direction direction, const WakeEvent& wake,
                     std::optional<std::chrono::milliseconds> timeout) {
  return wait_on(handle, direction, &wake, timeout);
}

Readiness wait_ready(files::NativeHandle handle, Direction direction,
                     std::chrono::milliseconds timeout) {
  return wait_on(handle, direction, nullptr, timeout);
}

Result<std::size_t, TransferStop> read_some(files::NativeHandle handle, std::span<char> into) {
  const ssize_t n = ::read(files::fd_of(handle), into.data(), into.size());
  if (n < 0) return stop_of(errno);
  return static_cast<std::size_t>(n);
}

Result<std::size_t, TransferStop> write_some(files::NativeHandle handle, std::string_view bytes) {
  const ssize_t n = ::write(files::fd_of(handle), bytes.data(), bytes.size());
  if (n < 0) return stop_of(errno);
  return static_cast<std::size_t>(n);
}

}  // namespace korvel::platform
