#include <winsock2.h>

#include <algorithm>
#include <climits>

#include "core/files/handle_windows.h"
#include "core/files/os_error_windows.h"
#include "core/files/socket_handle_windows.h"
#include "platform/socket_io.h"

namespace korvel::platform {

namespace {

// WSAPoll watches sockets alone, and a stop is an event: the wait is WSAPoll in slices of this,
// the stop looked at between them, so that a stop ends the wait within one slice. A socket's own
// event (WSAEventSelect) would watch both at once but makes the socket non-blocking for good,
// which would change the sends and receives of a caller that blocks.
constexpr long long kStopLookMs = 20;

bool stopped(files::StopToken stop) {
  return stop.can_stop() &&
         ::WaitForSingleObject(files::win_handle_of(stop.handle()), 0) == WAIT_OBJECT_0;
}

}  // namespace

SocketWait wait_for_socket(const files::UniqueSocket& socket, SocketEvent event,
                           std::chrono::steady_clock::time_point until, files::StopToken stop) {
  const SHORT wanted = event == SocketEvent::writable ? POLLWRNORM : POLLRDNORM;
  for (;;) {
    if (stopped(stop)) return SocketWait::stopped;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return SocketWait::timed_out;
    WSAPOLLFD entry{files::win_socket_of(socket), wanted, 0};
    const int slice = static_cast<int>(stop.can_stop() ? std::min(left, kStopLookMs)
                                                       : std::min<long long>(left, INT_MAX));
    const int ready = ::WSAPoll(&entry, 1, slice);
    if (ready < 0) return SocketWait::timed_out;
    if (ready > 0) return stopped(stop) ? SocketWait::stopped : SocketWait::ready;
  }
}

Result<std::size_t> send_some(const files::UniqueSocket& socket, std::string_view bytes) {
  // Windows sends no signal for a peer that is gone: the send fails.
  const int sent = ::send(files::win_socket_of(socket), bytes.data(),
                          static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)), 0);
  if (sent == SOCKET_ERROR)
    return make_error(files::os_error_text(static_cast<DWORD>(::WSAGetLastError())));
  return static_cast<std::size_t>(sent);
}

Result<std::optional<std::size_t>> receive_some(const files::UniqueSocket& socket,
                                                std::span<char> into) {
  const int got = ::recv(files::win_socket_of(socket), into.data(),
                         static_cast<int>(std::min<std::size_t>(into.size(), INT_MAX)), 0);
  if (got >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(got));
  const int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK || error == WSAEINTR) return std::optional<std::size_t>();
  return make_error(files::os_error_text(error));
}

void shut_down(const files::UniqueSocket& socket) {
  (void)::shutdown(files::win_socket_of(socket), SD_BOTH);
}

}  // namespace korvel::platform
