/*
 * Sends requests and reads node messages over one WebSocket, and turns transport failures into the
 * errors a command reports. The send overloads all end in the send_text that takes a deadline,
 * where the gate is asked and errors are worded. Reading goes the other way: next pulls WebSocket
 * messages through frames_ until one yields something, and receive parses that into a NodeMessage.
 * The reply timeout read from the environment is separate from the send limit, which starts at the
 * default until set_send_limit changes it.
 */
#include "node/node_connection.h"

#include <fmt/format.h>

#include <charconv>

#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "node/identity_pins.h"
#include "protocol/terminals.h"

namespace korvel::node {

namespace asio = boost::asio;

Result<std::chrono::milliseconds> configured_reply_timeout() {
  const auto v = korvel_env("REPLY_TIMEOUT_SECS");
  if (!v) return std::chrono::milliseconds(kDefaultReplyTimeout);
  const char* first = v->data();
  const char* last = first + v->size();
  // std::from_chars takes no leading plus sign, so it is stepped over here; `+90` then reads as 90
  // and gives 90000 ms.
  if (first != last && *first == '+') ++first;
  std::uint64_t secs = 0;
  const auto [end, error] = std::from_chars(first, last, secs);
  // `1.5` stops at the dot, so `end` is not `last`. A number too big for 64 bits does pass this
  // test, as its digits are all consumed, and is caught by `error` instead.
  const bool digits = first != last && *first >= '0' && *first <= '9' && end == last;
  // Anything but a whole number of seconds from 1 to a day is refused: a limit taken for another
  // (the default for "1.5" or "abc") would bound the waits by a number the user never gave.
  if (!digits || error != std::errc() || secs == 0 ||
      secs > static_cast<std::uint64_t>(kMaxReplyTimeout.count())) {
    return Error{
        fmt::format("KORVEL_REPLY_TIMEOUT_SECS is out of range: at most {} seconds (a "
                    "day), got {}",
                    kMaxReplyTimeout.count(), terminal_safe_text(*v))};
  }
  return std::chrono::milliseconds(std::chrono::seconds(secs));
}

std::chrono::milliseconds reply_timeout() {
  auto configured = configured_reply_timeout();
  return configured ? *configured : std::chrono::milliseconds(kDefaultReplyTimeout);
}

Error message_not_taken_error(std::chrono::milliseconds limit) {
  return Error{"websocket send error",
               fmt::format("the node did not take the message within {}", limit_text(limit))};
}

Error message_closed_untaken_error() {
  return Error{"websocket send error", "the connection closed before the node took the message"};
}

NodeConnection::NodeConnection(net::WebSocket socket, const frames::ReaderLimits& limits)
    : socket_(std::move(socket)), frames_(limits) {}

asio::awaitable<Status<>> NodeConnection::send(const ClientMessage& request) {
  // A named local lives in the coroutine frame, so the reference handed on stays valid while the
  // send is suspended. The clock starts here, before the request is written out as JSON.
  const Deadline deadline = Deadline::after(send_limit_);
  co_return co_await send(request, deadline);
}

asio::awaitable<Status<>> NodeConnection::send(const ClientMessage& request,
                                               const Deadline& deadline) {
  const std::string text = write_client_message_json(request);
  co_return co_await send_text(text, deadline);
}

asio::awaitable<Status<>> NodeConnection::send_text(std::string_view text) {
  const Deadline deadline = Deadline::after(send_limit_);
  co_return co_await send_text(text, deadline);
}

asio::awaitable<Status<>> NodeConnection::send_text(std::string_view text,
                                                    const Deadline& deadline) {
  // Every overload passes through here, so one check covers them all. It runs before the socket is
  // touched: a refusal leaves nothing half sent.
  if (send_gate_) {
    if (auto open = send_gate_(); !open) co_return std::move(open).error();
  }
  auto sent = co_await socket_.send_text(text, deadline.at());
  if (!sent) {
    // The error names the deadline's whole limit, not the time that was left when this send began.
    if (sent.error().kind == net::WsError::Kind::timed_out) {
      co_return message_not_taken_error(deadline.limit());
    }
    co_return Error{"websocket send error", sent.error().message};
  }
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
        case net::WsError::Kind::closed: {
          // Code and reason are taken over here because `received` ends with this pass of the
          // loop; the other kinds carry only a text or the limit.
          ConnectionError closed{ConnectionError::Kind::closed, {}, {}};
          closed.close_frame = received.error().close_frame;
          closed.close_code = received.error().close_code;
          closed.close_reason = std::move(received.error().close_reason);
          co_return closed;
        }
        case net::WsError::Kind::timed_out:
          co_return ConnectionError{ConnectionError::Kind::timed_out, {}, deadline.limit()};
        case net::WsError::Kind::failed:
          break;
      }
      co_return ConnectionError{ConnectionError::Kind::transport, received.error().message, {}};
    }
    // An empty result means a piece held for later or a frame with nothing to act on, so the loop
    // reads again under the same deadline.
    if (auto incoming = frames_.take(std::move(*received))) co_return std::move(*incoming);
  }
}

asio::awaitable<Result<NodeMessage, ConnectionError>> NodeConnection::receive(
    const Deadline& deadline) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto incoming, co_await next(deadline));
  // Terminal output needs no JSON parsing and leaves the text empty. What remains after this
  // branch must be a NodeText, which the std::get below relies on.
  if (auto* output = std::get_if<TerminalOutput>(&incoming)) {
    co_return NodeMessage{ServerMessage{output_message(std::move(*output))}, {}};
  }
  std::string text = std::move(std::get<NodeText>(incoming).text);
  auto parsed = read_node_text(text, doc_);
  if (!parsed) {
    co_return ConnectionError{
        ConnectionError::Kind::invalid_message, parsed.error().to_string(), {}};
  }
  // The text is moved only after parsing, since read_node_text reads from it.
  co_return NodeMessage{std::move(*parsed), std::move(text)};
}

}  // namespace korvel::node
