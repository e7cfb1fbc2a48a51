#include "core/asio_helpers.h"
#include "net/detail/message_room.h"
#include "net/detail/websocket_ops.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvel::net::detail {

asio::awaitable<Result<WsMessage, WsError>> receive_on(
    std::shared_ptr<WebSocket::Impl> owner,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Cancellation by the caller shows as an error value, not an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  WebSocket::Impl& impl = *owner;
  if (impl.receiving) {
    co_return WsError{WsError::Kind::failed, "another receive is already waiting"};
  }
  const BusyGuard guard(impl.receiving);
  // The message is read into the text it is handed over as, in room that grows with the bytes
  // received; what a frame announces only bounds it.
  MessageRoom room(static_cast<std::size_t>(impl.ws.read_message_max()));
  // Neither a silent peer, nor pings, nor endless continuation frames outlast the deadline.
  const Watchdog watchdog(owner, deadline);
  error_code ec;
  do {
    const std::size_t step = room.next_room(impl.ws.read_size_hint(room.read_guess()));
    // At the limit, only an empty frame may still end the message: the layer refuses a frame
    // with bytes past the limit itself, so the spare byte is never written.
    char spare = 0;
    const asio::mutable_buffer into = step > 0 ? room.prepare(step) : asio::buffer(&spare, 1);
    auto [read_ec, n] = co_await impl.ws.async_read_some(into, kNoThrow);
    room.commit(n);
    ec = read_ec;
  } while (!ec && !impl.ws.is_message_done());
  // A close frame that came before the deadline is the peer's ending, even when the closing
  // handshake after it was cut short at the deadline. An empty close frame leaves no code.
  const websocket::close_reason& said = impl.ws.reason();
  const bool peer_closed =
      said.code != websocket::close_code::none || ec == websocket::error::closed;
  if (watchdog.fired() && !peer_closed) co_return timed_out_error();
  if (ec && peer_closed) {
    WsError closed{WsError::Kind::closed, "the connection was closed", true};
    closed.close_code = static_cast<std::uint16_t>(said.code);
    closed.close_reason.assign(said.reason.data(), said.reason.size());
    co_return closed;
  }
  if (ec) co_return transport_error(ec);
  const bool text = impl.ws.got_text();
  co_return WsMessage{text ? MessageType::text : MessageType::binary, room.take()};
}

}  // namespace korvel::net::detail
