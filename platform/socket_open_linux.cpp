#include "platform/socket_open.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace korvel::platform {

files::UniqueFd open_socket_for_library(int family, int type, int protocol) {
  files::UniqueFd fd(::socket(family, type | SOCK_CLOEXEC, protocol));
  const bool tcp = (family == AF_INET || family == AF_INET6) &&
                   (type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) == SOCK_STREAM &&
                   (protocol == 0 || protocol == IPPROTO_TCP);
  // A connection without the bound still works; the kernel's own limit then ends a dead one.
  if (fd.valid() && tcp) (void)bound_unacknowledged_bytes(fd.get());
  return fd;
}

bool bound_unacknowledged_bytes(int fd) {
  const unsigned int limit_ms = static_cast<unsigned int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(kUnacknowledgedBytesLimit).count());
  return ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit_ms, sizeof limit_ms) == 0;
}

}  // namespace korvel::platform
