#include "net/websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "net/detail/websocket_impl.h"

namespace korvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

WsError transport_error(const error_code& ec) {
  if (ec == websocket::error::closed || ec == asio::error::eof) {
    return WsError{WsError::Kind::closed, "the connection was closed"};
  }
  if (ec == beast::error::timeout) {
    return WsError{WsError::Kind::timed_out, "the deadline of the wait passed"};
  }
  return WsError{WsError::Kind::failed, ec.message()};
}

// Clears a busy flag however the coroutine leaves, and wakes whoever waits for it.
class BusyGuard {
 public:
  BusyGuard(bool& busy, asio::steady_timer* gate = nullptr) : busy_(busy), gate_(gate) {
    busy_ = true;
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() {
    busy_ = false;
    if (gate_ != nullptr) gate_->cancel();
  }

 private:
  bool& busy_;
  asio::steady_timer* gate_;
};

asio::awaitable<Status<WsError>> send_on(std::shared_ptr<WebSocket::Impl> owner, bool binary,
                                         asio::const_buffer data) {
  // Cancellation by the caller shows as an error value, not an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  WebSocket::Impl& impl = *owner;
  while (impl.sending) {
    co_await impl.send_gate.async_wait(kNoThrow);
    if ((co_await asio::this_coro::cancellation_state).cancelled() !=
        asio::cancellation_type::none) {
      co_return WsError{WsError::Kind::failed, "the send was cancelled"};
    }
  }
  const BusyGuard guard(impl.sending, &impl.send_gate);
  impl.ws.binary(binary);
  auto [ec, n] = co_await impl.ws.async_write(data, kNoThrow);
  if (ec) co_return transport_error(ec);
  co_return Unit{};
}

asio::awaitable<Status<WsError>> ping_on(std::shared_ptr<WebSocket::Impl> owner) {
  co_await asio::this_coro::throw_if_cancelled(false);
  WebSocket::Impl& impl = *owner;
  while (impl.sending) co_await impl.send_gate.async_wait(kNoThrow);
  const BusyGuard guard(impl.sending, &impl.send_gate);
  auto [ec] = co_await impl.ws.async_ping({}, kNoThrow);
  if (ec) co_return transport_error(ec);
  co_return Unit{};
}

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
  impl.received.clear();
  // The TCP stream checks the deadline at the start of every read and closes the socket when it
  // passes, so neither a silent peer nor an endless stream of frames outlasts it.
  auto& lowest = beast::get_lowest_layer(impl.ws);
  if (deadline) {
    lowest.expires_at(*deadline);
  } else {
    lowest.expires_never();
  }
  auto [ec, n] = co_await impl.ws.async_read(impl.received, kNoThrow);
  if (deadline && !ec) lowest.expires_never();
  if (ec) co_return transport_error(ec);
  const bool text = impl.ws.got_text();
  co_return WsMessage{text ? MessageType::text : MessageType::binary,
                      beast::buffers_to_string(impl.received.data())};
}

asio::awaitable<void> close_on(std::shared_ptr<WebSocket::Impl> owner,
                               std::chrono::milliseconds limit) {
  co_await asio::this_coro::throw_if_cancelled(false);
  NodeWebSocketStream& ws = owner->ws;
  auto& lowest = beast::get_lowest_layer(ws);
  if (ws.is_open()) {
    // The peer's close frame may never come; the time-out on the lowest layer ends the wait by
    // closing the socket.
    lowest.expires_after(limit);
    co_await ws.async_close(websocket::close_code::normal, kNoThrow);
  }
  error_code ignored;
  lowest.socket().close(ignored);
}

}  // namespace

namespace {

void close_socket(WebSocket::Impl& impl) {
  error_code ignored;
  beast::get_lowest_layer(impl.ws).socket().close(ignored);
}

}  // namespace

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;

WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
  if (this != &other) {
    if (impl_) close_socket(*impl_);
    impl_ = std::move(other.impl_);
  }
  return *this;
}

WebSocket::~WebSocket() {
  if (impl_) close_socket(*impl_);
}

bool WebSocket::uses_tls() const {
  return impl_->ws.next_layer().uses_tls();
}

asio::any_io_executor WebSocket::get_executor() const {
  return impl_->ws.get_executor();
}

// The coroutines hold the Impl, not `this`: moving or dropping the WebSocket while one waits is
// harmless.
asio::awaitable<Status<WsError>> WebSocket::send_text(std::string_view text) {
  return send_on(impl_, false, asio::buffer(text));
}

asio::awaitable<Status<WsError>> WebSocket::send_binary(std::span<const std::uint8_t> bytes) {
  return send_on(impl_, true, asio::buffer(bytes.data(), bytes.size()));
}

asio::awaitable<Result<WsMessage, WsError>> WebSocket::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  return receive_on(impl_, deadline);
}

asio::awaitable<Status<WsError>> WebSocket::send_ping() {
  return ping_on(impl_);
}

std::uint64_t WebSocket::pongs_received() const {
  return impl_->pongs;
}

asio::awaitable<void> WebSocket::close(std::chrono::milliseconds limit) {
  return close_on(impl_, limit);
}

}  // namespace korvel::net
