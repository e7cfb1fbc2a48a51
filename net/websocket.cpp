#include "net/websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/detail/websocket_impl.h"

namespace korvel::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

using Clock = std::chrono::steady_clock;

WsError timed_out_error() {
  return WsError{WsError::Kind::timed_out, "the deadline of the wait passed"};
}

WsError transport_error(const error_code& ec) {
  if (ec == websocket::error::closed || ec == asio::error::eof) {
    return WsError{WsError::Kind::closed, "the connection was closed"};
  }
  if (ec == beast::error::timeout) return timed_out_error();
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

void close_socket(WebSocket::Impl& impl) {
  error_code ignored;
  beast::get_lowest_layer(impl.ws).socket().close(ignored);
}

// The end of one wait, on the wall clock: a timer that closes the socket when it fires, so the
// operation under way fails whatever the peer keeps sending. Beast's stream time-out is no such
// bound, since one WebSocket read is many socket reads and each completed one disarms it.
class Watchdog {
 public:
  Watchdog(const std::shared_ptr<WebSocket::Impl>& owner, std::optional<Clock::time_point> at)
      : timer_(owner->ws.get_executor()), fired_(std::make_shared<bool>(false)) {
    if (!at) return;
    timer_.expires_at(*at);
    timer_.async_wait([owner, fired = fired_](const error_code& ec) {
      if (ec) return;
      *fired = true;
      close_socket(*owner);
    });
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { timer_.cancel(); }

  bool fired() const { return *fired_; }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<bool> fired_;
};

asio::awaitable<Status<WsError>> send_on(std::shared_ptr<WebSocket::Impl> owner, bool binary,
                                         asio::const_buffer data,
                                         std::optional<Clock::time_point> deadline) {
  // Cancellation by the caller shows as an error value, not an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  WebSocket::Impl& impl = *owner;
  const Watchdog watchdog(owner, deadline);
  while (impl.sending) {
    co_await impl.send_gate.async_wait(kNoThrow);
    if ((co_await asio::this_coro::cancellation_state).cancelled() !=
        asio::cancellation_type::none) {
      co_return WsError{WsError::Kind::failed, "the send was cancelled"};
    }
    if (watchdog.fired()) co_return timed_out_error();
  }
  const BusyGuard guard(impl.sending, &impl.send_gate);
  impl.ws.binary(binary);
  auto [ec, n] = co_await impl.ws.async_write(data, kNoThrow);
  if (watchdog.fired()) co_return timed_out_error();
  if (ec) co_return transport_error(ec);
  co_return Unit{};
}

asio::awaitable<Status<WsError>> control_on(std::shared_ptr<WebSocket::Impl> owner, bool pong,
                                            std::string payload) {
  co_await asio::this_coro::throw_if_cancelled(false);
  WebSocket::Impl& impl = *owner;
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
  // The message is read straight into the text it is handed over as: no copy of a large one.
  std::string data;
  auto buffer = asio::dynamic_buffer(data);
  // Neither a silent peer, nor pings, nor endless continuation frames outlast the deadline.
  const Watchdog watchdog(owner, deadline);
  auto [ec, n] = co_await impl.ws.async_read(buffer, kNoThrow);
  // A close frame that came before the deadline is the peer's ending, even when the closing
  // handshake after it was cut short at the deadline.
  const bool peer_closed = impl.ws.reason().code != websocket::close_code::none;
  if (watchdog.fired() && !peer_closed) co_return timed_out_error();
  if (ec)
    co_return peer_closed ? WsError{WsError::Kind::closed, "the connection was closed", true}
                          : transport_error(ec);
  const bool text = impl.ws.got_text();
  co_return WsMessage{text ? MessageType::text : MessageType::binary, std::move(data)};
}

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

}  // namespace

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::WebSocket(std::shared_ptr<MessageChannel> channel) : channel_(std::move(channel)) {}
WebSocket::WebSocket(WebSocket&&) noexcept = default;

WebSocket& WebSocket::operator=(WebSocket&& other) noexcept {
  if (this != &other) {
    if (impl_) close_socket(*impl_);
    if (channel_) channel_->close_now();
    impl_ = std::move(other.impl_);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

WebSocket::~WebSocket() {
  if (impl_) close_socket(*impl_);
  if (channel_) channel_->close_now();
}

bool WebSocket::uses_tls() const {
  if (channel_) return false;
  return impl_->ws.next_layer().uses_tls();
}

asio::any_io_executor WebSocket::get_executor() const {
  if (channel_) return channel_->get_executor();
  return impl_->ws.get_executor();
}

// The coroutines hold the Impl, not `this`: moving or dropping the WebSocket while one waits is
// harmless.
asio::awaitable<Status<WsError>> WebSocket::send_text(std::string_view text,
                                                      std::optional<Clock::time_point> deadline) {
  if (channel_) return channel_->send(MessageType::text, std::string(text), deadline);
  return send_on(impl_, false, asio::buffer(text), deadline);
}

asio::awaitable<Status<WsError>> WebSocket::send_binary(std::span<const std::uint8_t> bytes,
                                                        std::optional<Clock::time_point> deadline) {
  if (channel_) {
    return channel_->send(MessageType::binary,
                          std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          deadline);
  }
  return send_on(impl_, true, asio::buffer(bytes.data(), bytes.size()), deadline);
}

asio::awaitable<Result<WsMessage, WsError>> WebSocket::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (channel_) return channel_->receive(deadline);
  return receive_on(impl_, deadline);
}

asio::awaitable<Status<WsError>> WebSocket::send_ping() {
  if (channel_) return channel_->send_control(ControlKind::ping, {});
  return control_on(impl_, false, {});
}

asio::awaitable<Status<WsError>> WebSocket::send_ping(std::string_view payload) {
  if (channel_) return channel_->send_control(ControlKind::ping, std::string(payload));
  return control_on(impl_, false, std::string(payload));
}

asio::awaitable<Status<WsError>> WebSocket::send_pong(std::string_view payload) {
  if (channel_) return channel_->send_control(ControlKind::pong, std::string(payload));
  return control_on(impl_, true, std::string(payload));
}

void WebSocket::observe_control_frames(
    std::function<void(ControlKind, std::string_view)> observer) {
  if (channel_) return channel_->observe_control_frames(std::move(observer));
  impl_->observer = std::move(observer);
}

Status<> WebSocket::set_keep_alive(std::chrono::seconds idle, std::chrono::seconds interval) {
  // The tunnel keeps its own connection alive.
  if (channel_) return Unit{};
  auto& socket = beast::get_lowest_layer(impl_->ws).socket();
  error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) return Error{ec.message()};
  const int fd = socket.native_handle();
  const int idle_s = static_cast<int>(idle.count());
  const int interval_s = static_cast<int>(interval.count());
  if (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) != 0) {
    return Error{std::strerror(errno)};
  }
  return Unit{};
}

void WebSocket::close_now() {
  if (channel_) return channel_->close_now();
  close_socket(*impl_);
}

std::uint64_t WebSocket::pongs_received() const {
  if (channel_) return channel_->pongs_received();
  return impl_->pongs;
}

asio::awaitable<void> WebSocket::close(std::chrono::milliseconds limit) {
  if (channel_) return channel_->close(limit);
  return close_on(impl_, limit);
}

}  // namespace korvel::net
