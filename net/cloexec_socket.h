#pragma once

// Sockets that carry close-on-exec from the moment they exist, so that no program started by this
// one, by its own code or by a library inside it, keeps a connection or a port open.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <tuple>

#include "platform/cloexec_socket.h"

namespace korvel::net {

// Opens the closed `socket` (a socket or an acceptor) for `protocol`, close-on-exec set.
using platform::open_cloexec;

// Connects `stream` to `endpoint` within the stream's expiry, on a socket opened anew. A socket
// the kernel joined to itself is refused (connection_refused): nothing listens at `endpoint`.
boost::asio::awaitable<boost::system::error_code> connect_cloexec(
    boost::beast::tcp_stream& stream, const boost::asio::ip::tcp::endpoint& endpoint);

// Tries the endpoints in order until one takes the connection, each on a socket opened anew, all
// within the stream's expiry; the error is the last attempt's (not_found when there is none).
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::endpoint>>
connect_cloexec(boost::beast::tcp_stream& stream,
                const boost::asio::ip::tcp::resolver::results_type& endpoints);

}  // namespace korvel::net
