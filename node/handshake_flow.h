#pragma once

// The handshake with a node, one step after the other: the key-pinning dial, one second dial
// when the node presents another key than the pinned one, the identity proof for a key not
// pinned yet, and authentication. What differs between programs (how a route is opened, what a
// changed key means, where a proved identity is recorded, the limits, the request) is the
// caller's; each failure comes back by step, for the caller to word.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "core/result/result.h"
#include "identity/identity.h"
#include "net/dial.h"
#include "node/handshake_steps.h"
#include "protocol/connection.h"
#include "protocol/messages.h"

namespace korvel::node {

// A route just opened, with the key the node presented on it (none on a plain route).
struct OpenedRoute {
  bool tls = false;
  std::optional<identity::NodeKey> presented;
};

// The program's side of a handshake: it opens the route and keeps the connection the exchanges
// then talk through.
class HandshakeParty {
 public:
  virtual ~HandshakeParty() = default;
  // Opens the route (again, on the second dial), holding the node to `pin` when given.
  virtual boost::asio::awaitable<Result<OpenedRoute, net::DialError>> open(
      std::optional<identity::NodeKey> pin) = 0;
  // The connection the route opened last.
  virtual HandshakeLink& link() = 0;
  // The node presented `presented`, not the pinned key: none refuses it at once; otherwise the
  // pin of the second dial (itself none to dial without one).
  virtual std::optional<std::optional<identity::NodeKey>> second_dial_pin(
      const identity::NodeKey& presented) = 0;
  // The node proved it knows the token while presenting `presented`; `changed` when another key
  // was pinned.
  virtual void proved(const identity::NodeKey& presented, const std::string& node_id,
                      bool changed) = 0;
};

struct HandshakeSettings {
  std::string token;
  std::optional<identity::NodeKey> pin;
  std::chrono::milliseconds proof_limit{};
  AuthLimits auth_limits;
  // The `auth` request without its token.
  ClientMessage::Auth auth;
};

struct Handshaken {
  OpenedRoute route;
  ServerMessage::AuthResult auth;
  // The node presented a key other than the pinned one and proved it knows the token.
  bool identity_changed = false;
};

struct HandshakeFailure {
  enum class Step {
    dial,              // `dial`
    second_dial,       // `dial`
    no_key,            // a TLS route with no key presented
    unchecked_pin,     // a route that presents no key (a plain one), though `expected` is pinned
    identity_refused,  // the party refused `presented` in place of `expected`
    proof,             // `proof`, for the key `presented`
    identity_changed,  // `presented`, not `expected`, and no proof of the token
    auth,              // `auth`
  };
  Step step = Step::dial;
  net::DialError dial;
  ProofFailure proof;
  AuthFailure auth;
  identity::NodeKey presented{};
  identity::NodeKey expected{};
};

boost::asio::awaitable<Result<Handshaken, HandshakeFailure>> run_handshake(
    HandshakeParty& party, HandshakeSettings settings);

}  // namespace korvel::node
