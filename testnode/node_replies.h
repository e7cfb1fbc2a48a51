#pragma once

// How the stand-in node answers the requests about itself:
//   get_cluster_config -> cluster_config: the node's id and identity (the key it presents, as
//     the identity proof uses it), its peer port (the client port + 1, the installer's
//     default), no peers, no commands, no pairing secret, and no cluster token: a node that
//     answers every client need not hand out a shared secret.

#include <cstdint>
#include <optional>
#include <string>

#include "identity/identity.h"
#include "protocol/messages.h"
#include "testnode/answer.h"

namespace korvel::testnode {

// What the node says about itself.
struct NodeFacts {
  std::string node_id;
  identity::NodeKey identity{};
  std::uint16_t port = 0;
};

// None when the request is not about the node itself.
std::optional<Answer> answer_node_request(const NodeFacts& node,
                                          const proto::ClientMessage& request);

}  // namespace korvel::testnode
