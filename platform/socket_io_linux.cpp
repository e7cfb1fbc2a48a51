/*
 * Socket waiting and transfer for Linux, over poll, send and recv. A caller waits with
 * wait_for_socket until the socket is ready, a stop comes or the time is up, then moves what it
 * can with send_some or receive_some. Both transfers report a system error as text, and may move
 * fewer bytes than asked.
 */
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/os_error.h"
#include "core/files/os_error_linux.h"
#include "core/files/socket_handle_linux.h"
#include "platform/socket_io.h"

namespace korvel::platform {

SocketWait wait_for_socket(const files::UniqueSocket& socket, SocketEvent event,
                           std::chrono::steady_clock::time_point until, files::StopToken stop) {
  const short events = event == SocketEvent::writable ? POLLOUT : POLLIN;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    // The cast above drops fractions: with 0.7 ms left the count is 0, and the wait ends here.
    if (left <= 0) return SocketWait::timed_out;
    // A stop token that never stops is -1, which poll passes over.
    pollfd entries[2] = {{files::fd_of(socket), events, 0}, {files::fd_of(stop), POLLIN, 0}};
    const int ready = ::poll(entries, 2, static_cast<int>(left));
    // A signal cut the wait short; going round recomputes the time left, so signals never lengthen
    // the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return SocketWait::timed_out;
    // A stop wins when both fired. An error or hang-up on the socket counts as ready too, so the
    // next send or receive meets it.
    return entries[1].revents != 0 ? SocketWait::stopped : SocketWait::ready;
  }
}

Result<std::size_t> send_some(const files::UniqueSocket& socket, std::string_view bytes) {
  // Without MSG_NOSIGNAL, a peer that is gone would raise SIGPIPE, which by default ends the
  // process.
  const ssize_t sent = ::send(files::fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent < 0) return make_error(files::os_error_text(errno));
  return static_cast<std::size_t>(sent);
}

Result<std::optional<std::size_t>> receive_some(const files::UniqueSocket& socket,
                                                std::span<char> into) {
  const ssize_t got = ::recv(files::fd_of(socket), into.data(), into.size(), 0);
  if (got >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(got));
  // Nothing to read yet is an empty optional, kept apart from 0, which is the peer's orderly end.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return std::optional<std::size_t>();
  }
  return make_error(files::os_error_text(errno));
}

void shut_down(const files::UniqueSocket& socket) {
  (void)::shutdown(files::fd_of(socket), SHUT_RDWR);
}

}  // namespace korvel::platform
