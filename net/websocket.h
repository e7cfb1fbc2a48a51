#pragma once

// A connected WebSocket to or from a node, plain or over TLS. The interface is narrow on purpose:
// Beast and most of Asio stay in net/'s .cpp files, which keeps every includer's build quick.
//
// Every operation of one WebSocket must run on one strand (or a single-threaded io_context).
// One receive may wait while sends go on; concurrent sends queue behind each other. No operation
// has a time-out of its own: callers bound their waits (for example with a timer and
// boost::asio::experimental::awaitable_operators), and cancelling a wait leaves the connection
// unusable, so it should then be dropped.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace korvel::net {

enum class MessageType { text, binary };

struct WsMessage {
  MessageType type = MessageType::text;
  std::string data;
};

struct WsError {
  enum class Kind {
    closed,  // the peer sent a close frame or ended the stream
    failed,  // a transport or protocol error, or a cancelled wait
  };
  Kind kind = Kind::failed;
  std::string message;
};

class WebSocket {
 public:
  class Impl;  // defined in net/detail/websocket_impl.h
  explicit WebSocket(std::shared_ptr<Impl> impl);
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  // Closes the connection at once (no close frame); waiting operations end with an error.
  ~WebSocket();

  bool uses_tls() const;
  boost::asio::any_io_executor get_executor() const;

  // The text and bytes must stay valid until the send completes.
  boost::asio::awaitable<Status<WsError>> send_text(std::string_view text);
  boost::asio::awaitable<Status<WsError>> send_binary(std::span<const std::uint8_t> bytes);

  // The next text or binary message; pings and pongs are answered and skipped.
  boost::asio::awaitable<Result<WsMessage, WsError>> receive();

  // Sends a close frame and waits up to the limit for the peer's; the socket is closed after.
  boost::asio::awaitable<void> close(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  // Shared with the operations in flight, so that dropping the WebSocket (which closes the socket)
  // lets them finish with an error instead of touching freed memory.
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvel::net
