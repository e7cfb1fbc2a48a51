#include "core/asio_helpers.h"
#include "net/detail/websocket_ops.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::net::detail {

namespace {}  // namespace

asio::awaitable<void> close_on(std::shared_ptr<WebSocket::Impl> owner,
                               std::chrono::milliseconds limit) {
  co_await asio::this_coro::throw_if_cancelled(false);
  NodeWebSocketStream& ws = owner->ws;
  if (ws.is_open()) {
    // The peer's close frame may never come, or never stop coming; the watchdog ends the wait.
    const Watchdog watchdog(owner, Clock::now() + limit);
    co_await ws.async_close(websocket::close_code::normal, kNoThrow);
  }
  close_socket(*owner);
}

}  // namespace korvel::net::detail
