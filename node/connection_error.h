#pragma once

// Why reading a node connection stopped, by kind, so that each caller can word it for its own
// step (a handshake, a reply, the output stream) without comparing texts.

#include <chrono>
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
};

// How a wait that ran out names its limit: in words for the commands ("2 seconds"), in whole
// seconds for the tool servers ("2s", rounded up).
enum class LimitWording { words, seconds };

// The texts of a reply wait: "connection closed by server", "the node did not answer within
// {limit}", "websocket error: {detail}", and "invalid server message" caused by the reader's error.
Error reply_error(const ConnectionError& error, LimitWording wording = LimitWording::words);

}  // namespace korvel::node
