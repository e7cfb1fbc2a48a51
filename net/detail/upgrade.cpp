/*
 * Completes the server side of the WebSocket handshake from a request already read, handing
 * Beast's error code back as a Status instead of throwing.
 */
#include "net/detail/upgrade.h"
#include "core/asio_helpers.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::net::detail {

namespace asio = boost::asio;

asio::awaitable<Status<>> accept_upgrade(NodeWebSocketStream& ws, const UpgradeRequest& request) {
  auto [ec] = co_await ws.async_accept(request, kNoThrow);
  if (ec) co_return Error("WebSocket upgrade", ec.message());
  co_return Unit{};
}

}  // namespace korvel::net::detail
