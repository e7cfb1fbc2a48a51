#pragma once

// Why reading a node connection stopped, by kind, so that each caller can word it for its own
// step (a handshake, a reply, the output stream) without comparing texts.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/result/result.h"

namespace korvel::node {

struct ConnectionError {
  enum class Kind {
    closed,           // the node closed the connection (close frame or end of stream)
    timed_out,        // the deadline of the wait passed; the connection is closed
    transport,        // the connection broke: a socket, TLS or WebSocket protocol error
    invalid_message,  // a text that is not a node message
  };
  Kind kind = Kind::transport;
  // The transport's error, or the reader's for an invalid message; empty otherwise.
  std::string detail;
  // The limit of the wait that timed out.
  std::chrono::milliseconds limit{};
  // For `closed`: whether the node said so with a close frame (else its end of the stream came
  // without one), and the frame's status code (0 when it gave none) and reason, as sent.
  bool close_frame = false;
  std::uint16_t close_code = 0;
  std::string close_reason{};
};

// A failure that is the node's refusal of a request, told from a failure of the connection or of
// the wait.
enum class NodeFailure {
  refused,          // "error: {its words}"
  refused_as_said,  // its words alone
};

// How a wait that ran out names its limit: in words for the commands ("2 seconds"), in whole
// seconds for the tool servers ("2s", rounded up).
enum class LimitWording { words, seconds };

// The texts of a reply wait: "connection closed by server", "the node did not answer within
// {limit}", "websocket error: {detail}", and "invalid server message" caused by the reader's error;
// each of its ConnectionError::Kind.
Error reply_error(const ConnectionError& error, LimitWording wording = LimitWording::words);

// How a connection ended, as the cause of whatever it cut short: "the node closed it with code
// 1001: \"going away\"" (the reason made fit for one line of a terminal), "the node closed it
// with code 1000", "the node closed it", "the node dropped it without a close frame", or
// reply_error's text for a broken connection or a limit that passed.
std::string connection_end_text(const ConnectionError& error);

}  // namespace korvel::node
