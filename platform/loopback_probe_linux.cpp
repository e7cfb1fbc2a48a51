#include <sys/socket.h>

#include <cerrno>

#include "core/files/socket_handle_linux.h"
#include "platform/detail/stream_connect.h"

namespace korvel::platform::detail {

namespace {

// The one reading of a connect's error, at the connect and at its end alike.
ConnectState state_of(int error) {
  if (error == 0) return ConnectState::connected;
  if (error == EINPROGRESS) return ConnectState::under_way;
  if (error == ECONNREFUSED) return ConnectState::refused;
  return ConnectState::failed;
}

}  // namespace

StartedConnect start_connect(const boost::asio::ip::tcp::endpoint& to) {
  StartedConnect started;
  started.socket = files::own_socket(
      ::socket(to.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd_of(started.socket) < 0) return started;
  const bool at_once =
      ::connect(fd_of(started.socket), to.data(), static_cast<socklen_t>(to.size())) == 0;
  started.state = state_of(at_once ? 0 : errno);
  return started;
}

ConnectState connect_end(const files::UniqueSocket& socket) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd_of(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    return ConnectState::failed;
  }
  return state_of(error);
}

bool listen_possible(const boost::asio::ip::tcp::endpoint& at) {
  files::UniqueSocket socket = files::own_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  return ::bind(fd_of(socket), at.data(), static_cast<socklen_t>(at.size())) == 0 &&
         ::listen(fd_of(socket), 1) == 0;
}

}  // namespace korvel::platform::detail
