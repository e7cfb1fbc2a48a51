#pragma once

// The exchanges of a handshake once a route to a node is open: the identity proof and the
// authentication. Each returns what went wrong by kind, and each program words it as its own
// texts say; the limits are the caller's.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "identity/identity.h"
#include "node/connection_error.h"
#include "node/deadline.h"
#include "protocol/connection.h"
#include "protocol/messages.h"

namespace korvel::node {

// What the exchanges of a handshake talk through: a message out and the next node message in,
// each under the deadline of its step. Each connection kind reads the node as it always does.
class HandshakeLink {
 public:
  virtual ~HandshakeLink() = default;
  // A failed send is `timed_out` when its deadline passed, else `transport` with the
  // transport's error as detail.
  virtual boost::asio::awaitable<Status<ConnectionError>> send(const ClientMessage& message,
                                                               const Deadline& deadline) = 0;
  virtual boost::asio::awaitable<Result<ServerMessage, ConnectionError>> receive(
      const Deadline& deadline) = 0;
};

// The identity proof: sends `prove_identity` with a fresh nonce and checks the node's answer
// against the token and the key it presented, within the deadline. Returns the node id of the
// proof.
struct ProofFailure {
  enum class Kind {
    failed,
    unverified,  // the node could not prove the token (as opposed to a failure)
    timed_out,
  };
  Error error;
  Kind kind = Kind::failed;
};
boost::asio::awaitable<Result<std::string, ProofFailure>> prove_node_identity(
    HandshakeLink& link, std::string_view token, const identity::NodeKey& presented,
    const Deadline& deadline);

// How long authentication may take: the request and its reply under one limit, or, with a
// reply limit, the request under `send` and the reply under `reply` from when it was sent.
struct AuthLimits {
  std::chrono::milliseconds send;
  std::optional<std::chrono::milliseconds> reply;
};

struct AuthFailure {
  enum class Kind {
    not_sent,    // `connection` says why
    no_reply,    // `connection` says why
    unexpected,  // another message came first; `reply_type` names it
    refused,     // `auth_result` without success; `message` is the node's reason
  };
  Kind kind = Kind::no_reply;
  ConnectionError connection;
  std::string reply_type;
  std::optional<std::string> message;
};

// Sends `auth` and waits for its `auth_result`: a node that accepted the connection and says
// nothing (or one byte at a time) must not hold a client forever.
boost::asio::awaitable<Result<ServerMessage::AuthResult, AuthFailure>> authenticate_node(
    HandshakeLink& link, ClientMessage::Auth request, AuthLimits limits);

}  // namespace korvel::node
