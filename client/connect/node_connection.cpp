/*
 * Carries requests to a node as JSON text and turns what arrives into typed messages, each wait
 * bounded by the caller's deadline. Receiving has two layers: next() loops over socket frames
 * until the frame reader yields something whole, and receive() parses it if it is still text.
 */
#include "client/connect/node_connection.h"

#include <cstdlib>

#include "client/connect/pins.h"

namespace korvel::connect {

namespace asio = boost::asio;

// Takes whole positive seconds only: "30" gives 30000 ms, while "30s", "0", "-5" or an empty value
// gives the default.
std::chrono::milliseconds reply_timeout() {
  if (auto v = korvel_env("REPLY_TIMEOUT_SECS")) {
    char* end = nullptr;
    const long secs = std::strtol(v->c_str(), &end, 10);
    if (end != v->c_str() && *end == '\0' && secs > 0) return std::chrono::seconds(secs);
  }
  return kDefaultReplyTimeout;
}

NodeConnection::NodeConnection(net::WebSocket socket, const frames::ReaderLimits& limits)
    : socket_(std::move(socket)), frames_(limits) {}

// `text` is a named local because send_text takes a view, which must stay valid until the awaited
// send is done.
asio::awaitable<Status<>> NodeConnection::send(const ClientMessage& request) {
  const std::string text = write_client_message_json(request);
  co_return co_await send_text(text);
}

asio::awaitable<Status<>> NodeConnection::send_text(std::string_view text) {
  auto sent = co_await socket_.send_text(text);
  if (!sent) co_return Error{"websocket send error", sent.error().message};
  co_return Unit{};
}

asio::awaitable<Result<Incoming, ConnectionError>> NodeConnection::next(const Deadline& deadline) {
  for (;;) {
    // Checked whatever came before: a stream of pushes or pieces does not extend the wait.
    if (deadline.passed()) {
      co_return ConnectionError{ConnectionError::Kind::timed_out, {}, deadline.limit()};
    }
    auto received = co_await socket_.receive(deadline.at());
    if (!received) {
      switch (received.error().kind) {
        case net::WsError::Kind::closed:
          co_return ConnectionError{ConnectionError::Kind::closed, {}, {}};
        case net::WsError::Kind::timed_out:
          co_return ConnectionError{ConnectionError::Kind::timed_out, {}, deadline.limit()};
        case net::WsError::Kind::failed:
          break;
      }
      co_return ConnectionError{ConnectionError::Kind::transport, received.error().message, {}};
    }
    // An empty result means this frame completed nothing to hand out, so the loop waits for
    // another under the same deadline.
    if (auto incoming = frames_.take(std::move(*received))) co_return std::move(*incoming);
  }
}

asio::awaitable<Result<NodeMessage, ConnectionError>> NodeConnection::receive(
    const Deadline& deadline) {
  auto incoming = co_await next(deadline);
  if (!incoming) co_return std::move(incoming).error();
  // Already a message when it leaves the frame reader, so there is no JSON to parse and the text
  // beside it stays empty.
  if (auto* output = std::get_if<ServerMessage>(&*incoming)) {
    co_return NodeMessage{std::move(*output), {}};
  }
  std::string text = std::move(std::get<NodeText>(*incoming).text);
  auto parsed = read_server_message(text, doc_);
  if (!parsed) {
    co_return ConnectionError{
        ConnectionError::Kind::invalid_message, parsed.error().to_string(), {}};
  }
  co_return NodeMessage{std::move(*parsed), std::move(text)};
}

}  // namespace korvel::connect
