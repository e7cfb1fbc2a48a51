#include <winsock2.h>
#include <ws2tcpip.h>

#include "core/files/socket_handle_windows.h"
#include "platform/detail/stream_connect.h"
#include "platform/detail/winsock_windows.h"

namespace korvel::platform::detail {

namespace {

// A socket no child inherits; overlapped, so that Asio may take it too.
files::UniqueSocket open_stream_socket(int family) {
  if (!winsock_started()) return {};
  return files::own_win_socket(::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

// The one reading of a connect's error, at the connect and at its end alike: Wine says "would
// block" first and the refusal after, Windows may say either at the connect.
ConnectState state_of(int error) {
  if (error == 0) return ConnectState::connected;
  if (error == WSAEWOULDBLOCK) return ConnectState::under_way;
  if (error == WSAECONNREFUSED) return ConnectState::refused;
  return ConnectState::failed;
}

}  // namespace

StartedConnect start_connect(const boost::asio::ip::tcp::endpoint& to) {
  StartedConnect started;
  started.socket = open_stream_socket(to.protocol().family());
  if (!started.socket.valid()) return started;
  u_long non_blocking = 1;
  if (::ioctlsocket(files::win_socket_of(started.socket), FIONBIO, &non_blocking) != 0) {
    started.socket = {};
    return started;
  }
  const bool at_once =
      ::connect(files::win_socket_of(started.socket), to.data(), static_cast<int>(to.size())) == 0;
  started.state = state_of(at_once ? 0 : ::WSAGetLastError());
  return started;
}

// A refused connect on Windows is reported by WSAPoll as writable with POLLERR (or, on some
// releases, as not writable until the retries end): SO_ERROR says which it was.
ConnectState connect_end(const files::UniqueSocket& socket) {
  int error = 0;
  int size = sizeof error;
  if (::getsockopt(files::win_socket_of(socket), SOL_SOCKET, SO_ERROR,
                   reinterpret_cast<char*>(&error), &size) != 0) {
    return ConnectState::failed;
  }
  return state_of(error);
}

bool listen_possible(const boost::asio::ip::tcp::endpoint& at) {
  files::UniqueSocket socket = open_stream_socket(AF_INET);
  if (!socket.valid()) return false;
  const BOOL exclusive = TRUE;
  (void)::setsockopt(files::win_socket_of(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  return ::bind(files::win_socket_of(socket), at.data(), static_cast<int>(at.size())) == 0 &&
         ::listen(files::win_socket_of(socket), 1) == 0;
}

}  // namespace korvel::platform::detail
