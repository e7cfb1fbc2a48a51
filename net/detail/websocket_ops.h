#pragma once

// What the WebSocket's sending, receiving and closing share: error values, the busy flags'
// guard and the wall-clock watchdog. Each of those operations compiles in a unit of its own, as
// Beast's reading, writing and closing code are each heavy.

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "net/detail/websocket_impl.h"
#include "net/websocket.h"

namespace korvel::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

inline WsError timed_out_error() {
  return WsError{WsError::Kind::timed_out, "the deadline of the wait passed"};
}

inline WsError transport_error(const error_code& ec) {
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

inline void close_socket(WebSocket::Impl& impl) {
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
                                         std::optional<Clock::time_point> deadline);
asio::awaitable<Status<WsError>> control_on(std::shared_ptr<WebSocket::Impl> owner, bool pong,
                                            std::string payload);
asio::awaitable<Result<WsMessage, WsError>> receive_on(std::shared_ptr<WebSocket::Impl> owner,
                                                       std::optional<Clock::time_point> deadline);
asio::awaitable<void> close_on(std::shared_ptr<WebSocket::Impl> owner,
                               std::chrono::milliseconds limit);

}  // namespace korvel::net::detail
