#include "platform/cloexec_socket.h"

#include <winsock2.h>

#include "platform/detail/winsock_windows.h"
#include "platform/local_boundary/asio_socket_windows.h"

namespace korvel::platform {

namespace {

// WSA_FLAG_NO_HANDLE_INHERIT makes the socket not inheritable from its start; overlapped, as
// Asio's sockets are, so that its loop can wait on it.
template <class Socket>
boost::system::error_code open_on(Socket& socket, const typename Socket::protocol_type& protocol) {
  if (!detail::winsock_started()) {
    return {WSANOTINITIALISED, boost::system::system_category()};
  }
  files::UniqueSocket opened = files::own_win_socket(
      ::WSASocketW(protocol.family(), protocol.type(), protocol.protocol(), nullptr, 0,
                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (!opened.valid()) return {::WSAGetLastError(), boost::system::system_category()};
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
