#include "platform/cloexec_socket.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/local_boundary/asio_socket_linux.h"

namespace korvel::platform {

namespace {

template <class Socket>
boost::system::error_code open_on(Socket& socket, const typename Socket::protocol_type& protocol) {
  files::UniqueSocket opened = files::own_socket(
      ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol()));
  if (!opened.valid()) return {errno, boost::system::system_category()};
  return local_boundary::hand_to_asio(std::move(opened), socket, protocol);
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
