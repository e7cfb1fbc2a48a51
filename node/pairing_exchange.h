#pragma once

// Pairing over a fresh connection: the node hands this client a token in exchange for its
// pairing code or password, which never crosses the wire. Both sides prove with a key derived
// from the secret that they know it, bound to the key the node presented on this connection.
// Where the (slow) key derivation runs is the caller's; the exchange has no limit of its own,
// the caller bounds it as a whole.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result/result.h"
#include "identity/identity.h"
#include "identity/pairing.h"
#include "node/handshake_steps.h"
#include "protocol/connection.h"

namespace korvel::node {

struct PairingOutcome {
  std::string node_id;
  std::string token;
  std::optional<std::string> cluster_token;
  std::optional<std::string> daemon_version;
  std::optional<std::string> platform;
  std::optional<std::string> connection_id;
};

// Derives the pairing key from the canonical secret, wherever the caller runs such work.
using DerivePairingKey = std::function<boost::asio::awaitable<pairing::PairingKey>(
    std::string canonical, pairing::Salt salt, std::uint32_t iterations)>;

boost::asio::awaitable<Result<PairingOutcome>> pair_with_node(
    HandshakeLink& link, std::string secret, identity::NodeKey server_identity,
    std::optional<std::string> client_name, proto::ClientKind client_kind, DerivePairingKey derive);

}  // namespace korvel::node
