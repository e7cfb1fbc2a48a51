#pragma once

// Connecting a command to a node: the token check, the identity pin, then the node client's
// handshake with the command line's limits, request and texts, one step after the other.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "identity/identity.h"
#include "node/handshake_steps.h"
#include "node/identity_pins.h"
#include "node/node_address.h"
#include "node/node_connection.h"

namespace korvel::node {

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

// Where a connection finds the identity a node must present, and where it records the identity
// a node proved: the program's own record of the nodes it knows.
class IdentityBook {
 public:
  virtual ~IdentityBook() = default;
  // The pin `node` must present (none: the node proves its identity first), and where the
  // identities are recorded.
  virtual Result<PinLookup> pin_for(const IdentityPins& pins, const NodeAddress& node) const = 0;
  // Records the identity a node proved; a failure to record is a warning on `err`.
  virtual void record(const PinLookup& where, const std::string& address,
                      const identity::NodeKey& key, const std::string& node_id,
                      std::ostream& err) const = 0;
};

// `node`, `options` and `identities` must outlive the wait (named objects of the caller's).
boost::asio::awaitable<Result<NodeConnection>> handshake(const NodeAddress& node, std::string token,
                                                         const ConnectOptions& options,
                                                         const IdentityBook& identities,
                                                         std::ostream& err);

std::string unproven_identity_message(std::string_view address, const identity::NodeKey& presented,
                                      const identity::NodeKey& pinned,
                                      std::string_view known_nodes_path);

}  // namespace korvel::node
