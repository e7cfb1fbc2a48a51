/*
 * Writes messages and ping or pong frames on one WebSocket, one at a time: both coroutines wait on
 * send_gate while `sending` is set, then hold the flag through a BusyGuard whose end wakes the
 * waiters.
 */
#include "core/asio_helpers.h"
#include "net/detail/websocket_ops.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::net::detail {

namespace {}  // namespace

asio::awaitable<Status<WsError>> send_on(std::shared_ptr<WebSocket::Impl> owner, bool binary,
                                         asio::const_buffer data,
                                         std::optional<Clock::time_point> deadline) {
  // Cancellation by the caller shows as an error value, not an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  WebSocket::Impl& impl = *owner;
  // Armed before the queue, so waiting counts against the deadline; if it passes there, the socket
  // closes under the send in progress too.
  const Watchdog watchdog(owner, deadline);
  while (impl.sending) {
    co_await impl.send_gate.async_wait(kNoThrow);
    // A finished send also wakes the gate by cancel(), so the wait's own error cannot tell that
    // from the caller's cancellation.
    if ((co_await asio::this_coro::cancellation_state).cancelled() !=
        asio::cancellation_type::none) {
      co_return WsError{WsError::Kind::failed, "the send was cancelled"};
    }
    if (watchdog.fired()) co_return timed_out_error();
  }
  const BusyGuard guard(impl.sending, &impl.send_gate);
  impl.ws.binary(binary);
  auto [ec, n] = co_await impl.ws.async_write(data, kNoThrow);
  // Asked before `ec`, since a socket closed by the watchdog would otherwise be reported as a
  // plain transport failure.
  if (watchdog.fired()) co_return timed_out_error();
  if (ec) co_return transport_error(ec);
  co_return Unit{};
}

asio::awaitable<Status<WsError>> control_on(std::shared_ptr<WebSocket::Impl> owner, bool pong,
                                            std::string payload) {
  co_await asio::this_coro::throw_if_cancelled(false);
  WebSocket::Impl& impl = *owner;
  // Checked before the copy below, as ping_data has a fixed capacity and throws on longer text.
  if (payload.size() > websocket::ping_data::static_capacity) {
    co_return WsError{WsError::Kind::failed, "a control frame's payload is at most 125 bytes"};
  }
  while (impl.sending) co_await impl.send_gate.async_wait(kNoThrow);
  const BusyGuard guard(impl.sending, &impl.send_gate);
  const websocket::ping_data data(payload.data(), payload.size());
  auto [ec] = pong ? co_await impl.ws.async_pong(data, kNoThrow)
                   : co_await impl.ws.async_ping(data, kNoThrow);
  if (ec) co_return transport_error(ec);
  co_return Unit{};
}

}  // namespace korvel::net::detail
