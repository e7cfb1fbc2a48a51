#pragma once

// Connecting a command to a node: the node client's handshake with the command line's own record
// of node identities (its pins and known_nodes.toml), to one address or to the first of a list
// that answers.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "client/connect/pins.h"
#include "core/result/result.h"
#include "node/handshake.h"
#include "node/node_address.h"
#include "node/node_connection.h"

namespace korvel::connect {

// The command line's record of node identities: the pins of the run (pinned_identity_for), else
// the identity known_nodes.toml holds for the address; proved identities are recorded there.
class KnownNodesBook final : public node::IdentityBook {
 public:
  Result<node::PinLookup> pin_for(const node::IdentityPins& pins,
                                  const node::NodeAddress& node) const override;
  void record(const node::PinLookup& where, const std::string& address,
              const identity::NodeKey& key, const std::string& node_id,
              std::ostream& err) const override;
};

struct Connected {
  node::NodeConnection connection;
  std::string entry;  // the node list entry that answered (connect_any_node)
};

// `node`, like `options`, must outlive the wait (a named object of the caller's).
boost::asio::awaitable<Result<node::NodeConnection>> connect_to_node(
    const node::NodeAddress& node, std::string token, const node::ConnectOptions& options,
    std::ostream& err);

// A node list is tried in its order, its first kNodeListTried entries only, all within
// node_list_limit(); the failure names each entry tried, and how many were not.
inline constexpr std::size_t kNodeListTried = 16;
inline constexpr std::chrono::seconds kNodeListLimit{60};
// kNodeListLimit; in a test build, a lower one that KORVEL_NODE_LIST_LIMIT_SECS names (whole
// seconds, at least 1).
std::chrono::seconds node_list_limit();

boost::asio::awaitable<Result<Connected>> connect_any_node(std::vector<std::string> nodes,
                                                           std::string token,
                                                           const node::ConnectOptions& options,
                                                           std::ostream& err);

}  // namespace korvel::connect
