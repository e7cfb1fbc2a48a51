#include <sys/socket.h>

#include <cerrno>

#include "core/files/socket_handle_linux.h"
#include "platform/detail/stream_connect.h"

namespace korvel::platform::detail {

StartedConnect start_connect(const boost::asio::ip::tcp::endpoint& to) {
  StartedConnect started;
  started.socket = files::own_socket(
      ::socket(to.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd_of(started.socket) < 0) return started;
  if (::connect(fd_of(started.socket), to.data(), static_cast<socklen_t>(to.size())) == 0 ||
      errno == EINPROGRESS) {
    started.start = ConnectStart::under_way;
  } else {
    started.start = errno == ECONNREFUSED ? ConnectStart::refused : ConnectStart::failed;
  }
  return started;
}

bool connect_ended_connected(const files::UniqueSocket& socket) {
  int error = 0;
  socklen_t size = sizeof error;
  return ::getsockopt(fd_of(socket), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool listen_possible(const boost::asio::ip::tcp::endpoint& at) {
  files::UniqueSocket socket = files::own_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  return ::bind(fd_of(socket), at.data(), static_cast<socklen_t>(at.size())) == 0 &&
         ::listen(fd_of(socket), 1) == 0;
}

}  // namespace korvel::platform::detail
