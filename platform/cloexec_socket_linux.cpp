#include "platform/cloexec_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace korvel::platform {

namespace {

template <class Socket>
boost::system::error_code open_on(Socket& socket, const typename Socket::protocol_type& protocol) {
  const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) return {errno, boost::system::system_category()};
  boost::system::error_code ec;
  socket.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

}  // namespace

boost::system::error_code open_cloexec(boost::asio::ip::tcp::socket& socket,
                                       const boost::asio::ip::tcp& protocol) {
  return open_on(socket, protocol);
}

boost::system::error_code open_cloexec(boost::asio::ip::tcp::acceptor& acceptor,
                                       const boost::asio::ip::tcp& protocol) {
  return open_on(acceptor, protocol);
}

boost::system::error_code open_cloexec(boost::asio::ip::udp::socket& socket,
                                       const boost::asio::ip::udp& protocol) {
  return open_on(socket, protocol);
}

}  // namespace korvel::platform
