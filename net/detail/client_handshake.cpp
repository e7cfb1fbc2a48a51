/*
 * Runs the client side of the WebSocket upgrade and returns its error code rather than throwing.
 */
#include "net/detail/client_handshake.h"
#include "core/asio_helpers.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::net::detail {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

asio::awaitable<boost::system::error_code> client_handshake(NodeWebSocketStream& ws,
                                                            std::string host_header) {
  // Must be installed before the handshake starts, because Beast calls the decorator while it
  // builds the upgrade request.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.erase(boost::beast::http::field::user_agent);
  }));
  auto [ec] = co_await ws.async_handshake(host_header, "/ws", kNoThrow);
  co_return ec;
}

}  // namespace korvel::net::detail
