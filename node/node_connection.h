#pragma once

// An authenticated connection to a node, as a command uses it: requests out, node messages in.
// This is the one reading loop of every connection of the command line: the handshakes, the
// reply waits and the output stream all read through `next` or `receive`, each under the
// deadline of its whole wait.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "net/websocket.h"
#include "node/connection_error.h"
#include "node/deadline.h"
#include "node/incoming.h"
#include "protocol/frames.h"
#include "protocol/json/buffered.h"
#include "protocol/messages.h"

namespace korvel::node {

// How long a command waits for a node that says nothing, unless configured otherwise
// (KORVEL_REPLY_TIMEOUT_SECS). A silent node must never hang a command.
inline constexpr std::chrono::seconds kDefaultReplyTimeout{60};
// The longest limit KORVEL_REPLY_TIMEOUT_SECS may set: a day.
inline constexpr std::chrono::seconds kMaxReplyTimeout{24 * 60 * 60};
// The configured limit, kDefaultReplyTimeout when the variable is not set. Anything but a whole
// number of seconds from 1 to kMaxReplyTimeout ("abc", "-1", "1.5", "", "0", "90000") is an
// error that names the variable.
Result<std::chrono::milliseconds> configured_reply_timeout();
// The same, with the default in place of an error (which the command reported at its start).
std::chrono::milliseconds reply_timeout();

// "websocket send error", caused by "the node did not take the message within {limit}": a node
// that stopped reading what the command wrote.
Error message_not_taken_error(std::chrono::milliseconds limit);
// "websocket send error", caused by "the connection closed before the node took the message".
Error message_closed_untaken_error();

// A node message read, with the text it was read from (empty for terminal output frames), for
// the few replies this build reads by their text.
struct NodeMessage {
  ServerMessage message;
  std::string text;
};

// Told of each message that a wait which prints notices passes over, for a program that logs it.
using PassedOver = std::function<void(const ServerMessage&)>;

class NodeConnection {
 public:
  explicit NodeConnection(net::WebSocket socket, const frames::ReaderLimits& limits = {});

  // Failures are "websocket send error", the transport's error as cause. A send belongs to a wait
  // and takes its deadline; without one it gets the send limit from its start, so that a node
  // that stops reading never holds a command.
  boost::asio::awaitable<Status<>> send(const ClientMessage& request);
  boost::asio::awaitable<Status<>> send(const ClientMessage& request, const Deadline& deadline);
  // A request this build does not declare, as its JSON text.
  boost::asio::awaitable<Status<>> send_text(std::string_view text);
  boost::asio::awaitable<Status<>> send_text(std::string_view text, const Deadline& deadline);

  // The bound of a send given no deadline; the reply limit by default.
  void set_send_limit(std::chrono::milliseconds limit) { send_limit_ = limit; }
  // Asked before each request is sent: its failure is the send's, and nothing goes out (a
  // command that is ending sends nothing more).
  void set_send_gate(std::function<Status<>()> gate) { send_gate_ = std::move(gate); }

  // The next node message as it came, before it is read: a JSON text or terminal output.
  boost::asio::awaitable<Result<Incoming, ConnectionError>> next(const Deadline& deadline);
  // The next node message, read.
  boost::asio::awaitable<Result<NodeMessage, ConnectionError>> receive(const Deadline& deadline);

  // Memory held for messages still arriving in pieces; bounded by the reader's limits.
  std::size_t held_bytes() const { return frames_.held_bytes(); }

  net::WebSocket& socket() { return socket_; }

  void set_passed_over(PassedOver passed_over) { passed_over_ = std::move(passed_over); }
  void pass_over(const ServerMessage& message) const {
    if (passed_over_) passed_over_(message);
  }

  std::optional<std::string> daemon_version;
  std::optional<std::string> platform;

 private:
  net::WebSocket socket_;
  std::chrono::milliseconds send_limit_ = kDefaultReplyTimeout;
  std::function<Status<>()> send_gate_;
  IncomingFrames frames_;
  json::BufferedDoc doc_;
  PassedOver passed_over_;
};

template <class V>
bool holds(const ServerMessage& m) {
  return m.holds<V>();
}

}  // namespace korvel::node
