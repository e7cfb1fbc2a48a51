#pragma once

// An authenticated connection to a node, as a command uses it: requests out, node messages in
// (binary output frames and chunked messages turned into messages), and the wait for a reply.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "net/websocket.h"
#include "protocol/json/buffered.h"
#include "protocol/messages.h"
#include "util/frames.h"
#include "util/result.h"

namespace korvel::connect {

// How long a command waits for a node that says nothing, unless configured otherwise
// (KORVEL_REPLY_TIMEOUT_SECS). A silent node must never hang a command.
inline constexpr std::chrono::seconds kDefaultReplyTimeout{60};
std::chrono::milliseconds reply_timeout();

class NodeConnection {
 public:
  explicit NodeConnection(net::WebSocket socket);

  boost::asio::awaitable<Status<>> send(const ClientMessage& request);
  // The next node message; text and output frames become messages, other frames are skipped.
  // During the handshakes every binary frame is skipped (`with_output` false).
  boost::asio::awaitable<Result<ServerMessage>> receive(bool with_output = true);

  net::WebSocket& socket() { return socket_; }

  std::optional<std::string> daemon_version;
  std::optional<std::string> platform;

 private:
  net::WebSocket socket_;
  frames::ChunkedMessageReader chunks_;
  json::BufferedDoc doc_;
};

// The "type" tag of a message ("unknown" for one this client does not know).
std::string server_message_type_name(const ServerMessage& message);

// "[warning] text [session]" and the detail on its own line, on `err`.
void print_client_notice(const proto::ClientNotice& notice, std::ostream& err);

using Accepts = std::function<bool(const ServerMessage&)>;

// The first message `accepts` holds for, or a node `error`; notices are printed, other pushes
// dropped. Bounded by `timeout`.
boost::asio::awaitable<Result<ServerMessage>> wait_for_reply(NodeConnection& connection,
                                                             Accepts accepts, std::ostream& err,
                                                             std::chrono::milliseconds timeout);
// Like wait_for_reply, but every other message (notices included) is dropped silently.
boost::asio::awaitable<Result<ServerMessage>> wait_for_tool_reply(
    NodeConnection& connection, Accepts accepts, std::chrono::milliseconds timeout);

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

template <class V>
bool holds(const ServerMessage& m) {
  return std::holds_alternative<V>(m.value);
}

}  // namespace korvel::connect
