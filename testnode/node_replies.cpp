#include "testnode/node_replies.h"

#include "protocol/cluster.h"

namespace korvel::testnode {

namespace {

using C = proto::ClientMessage;
using S = proto::ServerMessage;

std::uint16_t peer_port_for(std::uint16_t port) {
  return port == UINT16_MAX ? port : static_cast<std::uint16_t>(port + 1);
}

S::ClusterConfig cluster_config(const NodeFacts& node) {
  S::ClusterConfig config{};
  config.node_id = node.node_id;
  config.peer_port = peer_port_for(node.port);
  config.pairing.state = proto::PairingState::None;
  config.identity = identity::encode_identity_hex(node.identity);
  return config;
}

}  // namespace

std::optional<Answer> answer_node_request(const NodeFacts& node,
                                          const proto::ClientMessage& request) {
  if (request.holds<C::GetClusterConfig>()) {
    return reply_message(S{cluster_config(node)});
  }
  return std::nullopt;
}

}  // namespace korvel::testnode
