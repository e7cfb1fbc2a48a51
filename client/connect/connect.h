#pragma once

// Connecting a command to a node: the token check, the identity pin, the key-pinning dial, the
// identity proof for a node not pinned yet, and authentication.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "client/connect/node_connection.h"
#include "client/connect/pins.h"
#include "client/settings/node_address.h"
#include "core/result.h"
#include "identity/identity.h"

namespace korvel::connect {

// "windows-x64": the platform the command-line client reports in its `auth` request.
inline constexpr std::string_view kClientPlatform = "windows-x64";

// How long a dial (name resolution, TCP, TLS and the upgrade) and the identity proof may take.
inline constexpr std::chrono::seconds kDialLimit{15};
inline constexpr std::chrono::seconds kProofLimit{15};

// What a connection needs besides the address and the token.
struct ConnectOptions {
  bool tls = false;  // TLS even for a loopback host
  IdentityPins pins;
  // Bounds the wait for `auth_result` and, when shorter than kProofLimit, the identity proof.
  std::chrono::milliseconds reply_timeout = kDefaultReplyTimeout;
};

struct Connected {
  NodeConnection connection;
  std::string entry;  // the node list entry that answered (connect_any_node)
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
    NodeConnection& connection, std::string_view token, const identity::NodeKey& presented,
    const Deadline& deadline);

// `options` must outlive the wait (a named object of the caller's).
// `node`, like `options`, must outlive the wait.
boost::asio::awaitable<Result<NodeConnection>> connect_to_node(const settings::NodeAddress& node,
                                                               std::string token,
                                                               const ConnectOptions& options,
                                                               std::ostream& err);

boost::asio::awaitable<Result<Connected>> connect_any_node(std::vector<std::string> nodes,
                                                           std::string token,
                                                           const ConnectOptions& options,
                                                           std::ostream& err);

std::string unproven_identity_message(std::string_view address, const identity::NodeKey& presented,
                                      const identity::NodeKey& pinned,
                                      std::string_view known_nodes_path);

}  // namespace korvel::connect
