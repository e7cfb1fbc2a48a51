#pragma once

// Connecting a command to a node: the token check, the identity pin, the key-pinning dial, the
// identity proof for a node not pinned yet, and authentication.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "client/connect/node_connection.h"
#include "util/identity.h"
#include "util/result.h"

namespace korvel::connect {

// "windows-x64": the platform the command-line client reports in its `auth` request.
inline constexpr std::string_view kClientPlatform = "windows-x64";

struct Connected {
  NodeConnection connection;
  std::string entry;  // the node list entry that answered (connect_any_node)
};

// The identity proof: sends `prove_identity` with a fresh nonce and checks the node's answer
// against the token and the key it presented. Returns the node id of the proof.
struct ProofFailure {
  Error error;
  bool unverified = false;  // the node could not prove the token (as opposed to a failure)
};
boost::asio::awaitable<Result<std::string, ProofFailure>> prove_node_identity(
    NodeConnection& connection, std::string_view token, const identity::NodeKey& presented);

boost::asio::awaitable<Result<NodeConnection>> connect_to_node(std::string host, std::uint16_t port,
                                                               std::string token, bool tls,
                                                               std::ostream& err);

boost::asio::awaitable<Result<Connected>> connect_any_node(std::vector<std::string> nodes,
                                                           std::string token, bool tls,
                                                           std::ostream& err);

std::string unproven_identity_message(std::string_view address, const identity::NodeKey& presented,
                                      const identity::NodeKey& pinned,
                                      std::string_view known_nodes_path);

}  // namespace korvel::connect
