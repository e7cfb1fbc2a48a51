#pragma once

// A connected WebSocket to or from a node, plain or over TLS. The interface is narrow on purpose:
// Beast and most of Asio stay in net/'s .cpp files, which keeps every includer's build quick.
//
// Every operation of one WebSocket must run on one strand (or a single-threaded io_context).
// One receive may wait while sends go on; concurrent sends queue behind each other. A receive or a
// send takes the deadline of the caller's whole wait, kept on the wall clock: when it passes the
// socket is closed, whatever the peer is sending. The closing handshake (after a close frame or a
// protocol error, either side's) has a short limit of its own. A wait that timed out or was
// cancelled leaves the connection unusable, so it should then be dropped.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result/result.h"

namespace korvel::net {

enum class MessageType { text, binary };

struct WsMessage {
  MessageType type = MessageType::text;
  std::string data;
};

// How long the closing handshake may take once it has begun: the peer's close frame and the end
// of its TCP connection.
inline constexpr std::chrono::seconds kClosingHandshakeLimit{2};

struct WsError {
  enum class Kind {
    closed,     // the peer sent a close frame or ended the stream
    timed_out,  // the deadline of the wait passed; the connection is closed
    failed,     // a transport or protocol error, or a cancelled wait
  };
  Kind kind = Kind::failed;
  std::string message;
  // `closed` by a close frame of the peer, not by the end of its stream.
  bool close_frame = false;
  // What the peer's close frame said: its status code (0 when it gave none) and its reason (at
  // most 123 bytes, as the peer sent them: not yet fit for a terminal).
  std::uint16_t close_code = 0;
  std::string close_reason{};
};

// Why a text message was not sent: it was not UTF-8. Whatever put it together has a fault.
inline constexpr std::string_view kNotUtf8TextFrame =
    "a text message that is not UTF-8 was not sent";

// A ping or a pong that arrived while a receive was reading; pings have been answered already.
enum class ControlKind { ping, pong };

// A connection that carries the same messages as a WebSocket without being one (the tunnel's
// stream): a WebSocket built on it forwards every operation to it.
class MessageChannel {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~MessageChannel() = default;
  virtual boost::asio::any_io_executor get_executor() const = 0;
  virtual boost::asio::awaitable<Status<WsError>> send(MessageType type, std::string data,
                                                       std::optional<TimePoint> deadline) = 0;
  virtual boost::asio::awaitable<Status<WsError>> send_control(ControlKind kind,
                                                               std::string payload) = 0;
  virtual boost::asio::awaitable<Result<WsMessage, WsError>> receive(
      std::optional<TimePoint> deadline) = 0;
  virtual std::uint64_t pongs_received() const = 0;
  virtual void observe_control_frames(
      std::function<void(ControlKind, std::string_view)> observer) = 0;
  virtual void close_now() = 0;
  virtual boost::asio::awaitable<void> close(std::chrono::milliseconds limit) = 0;
};

class WebSocket {
 public:
  class Impl;  // defined in net/detail/websocket_impl.h
  explicit WebSocket(std::shared_ptr<Impl> impl);
  explicit WebSocket(std::shared_ptr<MessageChannel> channel);
  WebSocket(WebSocket&&) noexcept;
  WebSocket& operator=(WebSocket&&) noexcept;
  // Closes the connection at once (no close frame); waiting operations end with an error.
  ~WebSocket();

  bool uses_tls() const;
  boost::asio::any_io_executor get_executor() const;

  // The text and bytes must stay valid until the send completes. With a deadline, a peer that
  // stops reading fails the send (timed_out) when it passes, the queue behind other sends
  // included. A text that is not UTF-8 is not sent (a peer would close the connection on it):
  // the send fails with kNotUtf8TextFrame and the connection goes on.
  boost::asio::awaitable<Status<WsError>> send_text(
      std::string_view text,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  boost::asio::awaitable<Status<WsError>> send_binary(
      std::span<const std::uint8_t> bytes,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // A ping; the peer's pong is counted by pongs_received() as a later receive reads it.
  boost::asio::awaitable<Status<WsError>> send_ping();
  // A ping carrying `payload` (at most 125 bytes), and a pong.
  boost::asio::awaitable<Status<WsError>> send_ping(std::string_view payload);
  boost::asio::awaitable<Status<WsError>> send_pong(std::string_view payload);
  std::uint64_t pongs_received() const;

  // Called on the socket's executor for every ping and pong a receive reads, with its payload,
  // before the receive goes on; replaces any earlier observer.
  void observe_control_frames(std::function<void(ControlKind, std::string_view)> observer);

  // TCP keep-alive on the socket beneath: the first probe after `idle` of silence, then one
  // every `interval`.
  Status<> set_keep_alive(std::chrono::seconds idle, std::chrono::seconds interval);

  // Closes the socket at once, without a close frame; operations in flight end with an error.
  void close_now();

  // The next text or binary message; pings and pongs are answered and skipped. With a deadline,
  // the wait ends at that moment, however much arrives; without one it has no end but the peer's.
  boost::asio::awaitable<Result<WsMessage, WsError>> receive(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Sends a close frame and waits up to the limit for the peer's; the socket is closed after.
  boost::asio::awaitable<void> close(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  // Shared with the operations in flight, so that dropping the WebSocket (which closes the socket)
  // lets them finish with an error instead of touching freed memory.
  std::shared_ptr<Impl> impl_;
  // Set instead of impl_ for a connection that is not a Beast WebSocket.
  std::shared_ptr<MessageChannel> channel_;
};

}  // namespace korvel::net
