#pragma once

// The one-time link that adds a node to the user's account: the cloud address it goes to, and
// the claim the node signed, carried in the link's fragment.

#include <string>
#include <string_view>

#include "core/result/result.h"
#include "protocol/cluster.h"

namespace korvel::commands {

// An https base address (plain http only to this machine), without a query, a fragment or
// trailing slashes; `default_url` is named in the error.
Result<std::string> validate_cloud_base_url(std::string_view text, std::string_view default_url);

// "{base}/account/link-node#claim=" and the claim's compact JSON in unpadded base64url.
std::string build_node_link_url(std::string_view base,
                                const proto::server_message::NodeClaim& claim);

}  // namespace korvel::commands
