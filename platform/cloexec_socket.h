#pragma once

// Sockets opened close-on-exec from the moment they exist (on Windows: not inheritable), so that
// no program started by this one, by its own code or by a library inside it, keeps a connection
// or a port open.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

namespace korvel::platform {

// Opens the closed `socket` (a socket or an acceptor) for `protocol`; the error is the system's.
boost::system::error_code open_cloexec(boost::asio::ip::tcp::socket& socket,
                                       const boost::asio::ip::tcp& protocol);
boost::system::error_code open_cloexec(boost::asio::ip::tcp::acceptor& acceptor,
                                       const boost::asio::ip::tcp& protocol);
boost::system::error_code open_cloexec(boost::asio::ip::udp::socket& socket,
                                       const boost::asio::ip::udp& protocol);

}  // namespace korvel::platform
