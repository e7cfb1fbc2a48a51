#include "platform/socket_open.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "core/files/socket_handle_windows.h"
#include "platform/detail/winsock_windows.h"

namespace korvel::platform {

namespace {

// Windows bounds the time unacknowledged bytes wait by a count of retransmissions or, since
// Windows 10 1703, by TCP_MAXRT in whole seconds, which is what is set here.
int limit_seconds() {
  return static_cast<int>(kUnacknowledgedBytesLimit.count());
}

#ifndef TCP_MAXRT
constexpr int TCP_MAXRT = 5;
#endif

using MaximumRetransmission = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_MAXRT>;

}  // namespace

files::UniqueSocket open_socket_for_library(int family, int type, int protocol) {
  if (!detail::winsock_started()) return {};
  files::UniqueSocket socket = files::own_win_socket(::WSASocketW(
      family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  const bool tcp = (family == AF_INET || family == AF_INET6) && type == SOCK_STREAM &&
                   (protocol == 0 || protocol == IPPROTO_TCP);
  // A connection without the bound still works; the system's own limit then ends a dead one.
  if (socket.valid() && tcp) {
    const DWORD limit = static_cast<DWORD>(limit_seconds());
    (void)::setsockopt(files::win_socket_of(socket), IPPROTO_TCP, TCP_MAXRT,
                       reinterpret_cast<const char*>(&limit), sizeof limit);
  }
  return socket;
}

bool bound_unacknowledged_bytes(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code refused;
  socket.set_option(MaximumRetransmission(limit_seconds()), refused);
  return !refused;
}

}  // namespace korvel::platform
