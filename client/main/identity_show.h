#pragma once

// `korvel identity show`: the identity of the node this command reached, as the node reports it
// in its cluster configuration, with its short fingerprint and node id.

#include <boost/asio/awaitable.hpp>

#include <iosfwd>
#include <string>
#include <string_view>

#include "client/connect/node_connection.h"
#include "util/result.h"

namespace korvel::entry {

// The two fields of a node's `cluster_config` reply that identity show prints.
struct ClusterIdentity {
  std::string identity;
  std::string node_id;
};

// Sends `get_cluster_config` and waits (reply_timeout()) for `cluster_config`; a node `error`
// ends it with "error: {message}". Notices met on the way are printed to `err`.
boost::asio::awaitable<Result<ClusterIdentity>> request_cluster_identity(
    connect::NodeConnection& connection, std::ostream& err);

// The three lines "Identity:    ", "Fingerprint: ", "Node id:     ", or the error for an identity
// that does not read as one (the identity text is shown exactly as the node sent it).
Result<std::string> identity_show_text(std::string_view identity, std::string_view node_id);

boost::asio::awaitable<Status<>> show_node_identity(connect::NodeConnection& connection,
                                                    std::ostream& out, std::ostream& err);

}  // namespace korvel::entry
