#include "platform/loopback_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <string>

#include "core/files/socket_handle_linux.h"

namespace korvel::platform {

namespace {

// A socket address for `address` and `port`, with its size; none for a text of another form.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
};

std::optional<SocketAddress> numeric_socket_address(std::string_view address, std::uint16_t port) {
  const std::string text(address);
  SocketAddress found;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&found.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&found.storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    found.size = sizeof *v4;
    return found;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    found.size = sizeof *v6;
    return found;
  }
  return std::nullopt;
}

}  // namespace

Result<files::UniqueSocket> begin_connect(std::string_view address, std::uint16_t port) {
  const auto target = numeric_socket_address(address, port);
  if (!target) return Error{"not a numeric address"};
  files::UniqueSocket socket = files::own_socket(
      ::socket(target->storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd_of(socket) < 0) return Error{"cannot open a socket"};
  if (::connect(fd_of(socket), reinterpret_cast<const sockaddr*>(&target->storage), target->size) !=
          0 &&
      errno != EINPROGRESS) {
    return Error{"no answer on the port"};
  }
  return socket;
}

Status<> connect_result(const files::UniqueSocket& socket) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd_of(socket), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    return Error{"connection refused"};
  }
  return Unit{};
}

bool can_listen_on(std::uint16_t port, ListenOn where) {
  const auto target =
      numeric_socket_address(where == ListenOn::loopback ? "127.0.0.1" : "0.0.0.0", port);
  files::UniqueSocket socket = files::own_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!target || !socket.valid()) return false;
  return ::bind(fd_of(socket), reinterpret_cast<const sockaddr*>(&target->storage), target->size) ==
             0 &&
         ::listen(fd_of(socket), 1) == 0;
}

}  // namespace korvel::platform
