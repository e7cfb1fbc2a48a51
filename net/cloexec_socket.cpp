#include "net/cloexec_socket.h"

#include <boost/beast/core/error.hpp>

#include "core/asio_helpers.h"
#include "platform/socket_open.h"

namespace korvel::net {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// An attempt after which no further endpoint is tried: the whole wait is over, or it was stopped.
bool ends_the_dial(const error_code& ec) {
  return ec == boost::beast::error::timeout || ec == asio::error::operation_aborted;
}

// Whether the socket is connected to itself: a connect to a port of this machine that nothing
// listens on can be given that very port as its own, and the kernel then joins the socket to
// itself. No listener took such a connection.
bool met_itself(const tcp::socket& socket) {
  error_code local_error;
  error_code remote_error;
  const auto local = socket.local_endpoint(local_error);
  const auto remote = socket.remote_endpoint(remote_error);
  return !local_error && !remote_error && local == remote;
}

}  // namespace

asio::awaitable<error_code> connect_cloexec(boost::beast::tcp_stream& stream,
                                            const tcp::endpoint& endpoint) {
  error_code ignored;
  stream.socket().close(ignored);
  if (const error_code opened = open_cloexec(stream.socket(), endpoint.protocol()); opened) {
    co_return opened;
  }
  // A connection whose bytes go unacknowledged past the bound ends, however it was cut off.
  (void)platform::bound_unacknowledged_bytes(stream.socket());
  auto [ec] = co_await stream.async_connect(endpoint, kNoThrow);
  if (!ec && met_itself(stream.socket())) {
    stream.socket().close(ignored);
    co_return asio::error::connection_refused;
  }
  co_return ec;
}

asio::awaitable<std::tuple<error_code, tcp::endpoint>> connect_cloexec(
    boost::beast::tcp_stream& stream, const tcp::resolver::results_type& endpoints) {
  error_code ec = asio::error::not_found;
  for (const auto& entry : endpoints) {
    ec = co_await connect_cloexec(stream, entry.endpoint());
    if (!ec) co_return std::tuple{ec, entry.endpoint()};
    if (ends_the_dial(ec)) break;
  }
  error_code ignored;
  stream.socket().close(ignored);
  co_return std::tuple{ec, tcp::endpoint{}};
}

}  // namespace korvel::net
