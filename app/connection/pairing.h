#pragma once

// Pairing: a node reached for the first time hands this application a token in exchange for its
// pairing code or password, which never crosses the wire. Both sides prove with a key derived
// from the secret that they know it, bound to the key the node presented on this connection.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "app/connection/route_attempt.h"
#include "app/connection/route_limits.h"
#include "node/pairing_exchange.h"
#include "protocol/app_records.h"

namespace korvel::app {
class SavedProfiles;
}

namespace korvel::app::conn {

inline constexpr std::chrono::seconds kPairingReachLimit{45};
inline constexpr std::chrono::seconds kPairingHandshakeLimit{30};

using PairingOutcome = node::PairingOutcome;

// The handshake on a fresh connection; the key derivation runs on `blocking`.
boost::asio::awaitable<Result<PairingOutcome>> run_pairing_handshake(
    RawConnection& connection, std::string secret, identity::NodeKey server_identity,
    std::optional<std::string> client_name, boost::asio::any_io_executor blocking);

struct PairingInput {
  std::vector<std::string> addresses;
  std::vector<proto::IrohNodeArg> iroh_nodes;
  std::string code;
  std::optional<std::string> expected_identity;
  std::optional<std::string> profile_name;
  RoutesAtOnce at_once;
};

// Races the node's routes (only to open a connection), then pairs over the winner. Stores
// nothing.
boost::asio::awaitable<Result<proto::PairNodeResult>> pair_node_flow(const AttemptEnv& env,
                                                                     SavedProfiles& profiles,
                                                                     PairingInput input);

}  // namespace korvel::app::conn
