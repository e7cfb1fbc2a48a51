/*
 * Opens sockets for a library and puts the limit on unacknowledged bytes on TCP ones. A fresh
 * descriptor gets it through setsockopt, and a refusal there is ignored; an asio socket gets it as
 * an option, and a refusal is returned.
 */
#include "platform/socket_open.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "core/files/socket_handle_linux.h"

namespace korvel::platform {

namespace {

int limit_ms() {
  // TCP_USER_TIMEOUT counts milliseconds: 180 s becomes 180000.
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kUnacknowledgedBytesLimit).count());
}

using UserTimeout = boost::asio::detail::socket_option::integer<IPPROTO_TCP, TCP_USER_TIMEOUT>;

}  // namespace

files::UniqueSocket open_socket_for_library(int family, int type, int protocol) {
  files::UniqueSocket fd = files::own_socket(::socket(family, type | SOCK_CLOEXEC, protocol));
  // Linux lets `type` carry flags, so SOCK_STREAM | SOCK_NONBLOCK must still match; protocol 0
  // picks TCP for a stream socket.
  const bool tcp = (family == AF_INET || family == AF_INET6) &&
                   (type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) == SOCK_STREAM &&
                   (protocol == 0 || protocol == IPPROTO_TCP);
  // A connection without the bound still works; the kernel's own limit then ends a dead one.
  if (fd.valid() && tcp) {
    const int limit = limit_ms();
    (void)::setsockopt(fd_of(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
  }
  return fd;
}

bool bound_unacknowledged_bytes(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code refused;
  socket.set_option(UserTimeout(limit_ms()), refused);
  return !refused;
}

}  // namespace korvel::platform
