#include "platform/tcp_keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace korvel::platform {

Status<> keep_alive(boost::asio::ip::tcp::socket& socket, std::chrono::seconds idle,
                    std::chrono::seconds interval) {
  boost::system::error_code ec;
  socket.set_option(boost::asio::socket_base::keep_alive(true), ec);
  if (ec) return Error{ec.message()};
  const int fd = socket.native_handle();
  const int idle_s = static_cast<int>(idle.count());
  const int interval_s = static_cast<int>(interval.count());
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) != 0) {
    return Error{std::strerror(errno)};
  }
  return Unit{};
}

}  // namespace korvel::platform
