#include "platform/loopback_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <optional>
#include <string>

#include "core/files/socket_handle_windows.h"
#include "platform/detail/winsock_windows.h"

namespace korvel::platform {

namespace {

// A socket address for `address` and `port`, with its size; none for a text of another form.
struct SocketAddress {
  sockaddr_storage storage{};
  int size = 0;
};

std::optional<SocketAddress> numeric_socket_address(std::string_view address, std::uint16_t port) {
  const std::string text(address);
  SocketAddress found;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&found.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&found.storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = ::htons(port);
    found.size = sizeof *v4;
    return found;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = ::htons(port);
    found.size = sizeof *v6;
    return found;
  }
  return std::nullopt;
}

// A socket no child inherits; overlapped, so that Asio may take it too.
files::UniqueSocket open_stream_socket(int family) {
  if (!detail::winsock_started()) return {};
  return files::own_win_socket(::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

}  // namespace

Result<files::UniqueSocket> begin_connect(std::string_view address, std::uint16_t port) {
  const auto target = numeric_socket_address(address, port);
  if (!target) return Error{"not a numeric address"};
  files::UniqueSocket socket = open_stream_socket(target->storage.ss_family);
  if (!socket.valid()) return Error{"cannot open a socket"};
  u_long non_blocking = 1;
  if (::ioctlsocket(files::win_socket_of(socket), FIONBIO, &non_blocking) != 0) {
    return Error{"cannot open a socket"};
  }
  if (::connect(files::win_socket_of(socket), reinterpret_cast<const sockaddr*>(&target->storage),
                target->size) != 0 &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    return Error{"no answer on the port"};
  }
  return socket;
}

// A refused connect on Windows is reported by WSAPoll as writable with POLLERR (or, on some
// releases, as not writable until the retries end): SO_ERROR says which it was.
Status<> connect_result(const files::UniqueSocket& socket) {
  int error = 0;
  int size = sizeof error;
  if (::getsockopt(files::win_socket_of(socket), SOL_SOCKET, SO_ERROR,
                   reinterpret_cast<char*>(&error), &size) != 0 ||
      error != 0) {
    return Error{"connection refused"};
  }
  return Unit{};
}

// SO_EXCLUSIVEADDRUSE: a socket of another account bound with SO_REUSEADDR cannot share the
// port with this one, so that the probe says what a listen of this program's would meet.
bool can_listen_on(std::uint16_t port, ListenOn where) {
  const auto target =
      numeric_socket_address(where == ListenOn::loopback ? "127.0.0.1" : "0.0.0.0", port);
  files::UniqueSocket socket = open_stream_socket(AF_INET);
  if (!target || !socket.valid()) return false;
  const BOOL exclusive = TRUE;
  (void)::setsockopt(files::win_socket_of(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  return ::bind(files::win_socket_of(socket), reinterpret_cast<const sockaddr*>(&target->storage),
                target->size) == 0 &&
         ::listen(files::win_socket_of(socket), 1) == 0;
}

}  // namespace korvel::platform
