// korvel_factory_users: the factory users of every node of the cluster, or of one, each node
// asked on a connection of its own; a node that fails gets its error in its row.

#include "client/mcp/gen/agent_context_tools.h"

#include <fmt/format.h>

#include "client/factory/node_selection.h"
#include "client/factory/node_walk.h"
#include "client/node_requests/cluster.h"
#include "client/node_requests/factory.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_request.h"
#include "client/tool_framework/tool_text.h"
#include "core/result/result_try.h"
#include "protocol/cluster.h"
#include "protocol/codec/write.h"
#include "protocol/factory.h"

namespace korvel::mcp {

namespace asio = boost::asio;
namespace {

// The node's users, or the text its row shows instead.
asio::awaitable<Result<json::Value>> node_users(const tool_framework::Endpoint& endpoint,
                                                const json::Uuid& node,
                                                std::chrono::milliseconds wait) {
  auto answer = co_await node_requests::factory_users(endpoint, node, wait);
  if (!answer) co_return Error{answer.error().full_text()};
  if (!*answer) co_return Error{std::move(answer->error().message)};
  co_return codec::to_json_value((*answer)->users);
}

}  // namespace

asio::awaitable<Result<std::string>> assistant::factory_users(
    const agent_context_tools::FactoryUsersArgs& args, const tool_framework::Endpoint& endpoint) {
  // A name is taken as it stands; any other value asks for every node.
  const std::optional<std::string> name = tool_framework::given(args.node);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_status(endpoint));
  const proto::ClusterInfo& cluster = reply.cluster;
  KORVEL_CO_ASSIGN_OR_RETURN(auto nodes, factory::resolve_named_node_or_all(cluster, name));
  const std::size_t left_out = factory::keep_nodes_asked(nodes);
  if (left_out > 0 && endpoint.err != nullptr) {
    *endpoint.err << "korvel_factory_users: " << factory::nodes_not_asked_text(left_out) << '\n';
  }
  const factory::NodeWalkDeadline deadline(node::reply_timeout());
  json::Array rows;
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const auto& [id, label] = nodes[at];
    json::Object row;
    row.insert("node", json::Value(label));
    row.insert("node_id", json::Value(json::to_string(id)));
    const std::chrono::milliseconds wait = deadline.next_wait(nodes.size() - at);
    if (wait.count() == 0) {
      row.insert("error", json::Value(fmt::format(
                              "not asked: the listing's {} s had passed",
                              std::chrono::ceil<std::chrono::seconds>(deadline.whole()).count())));
      rows.push_back(json::Value(std::move(row)));
      continue;
    }
    const auto asked_at = std::chrono::steady_clock::now();
    auto users = co_await node_users(endpoint, id, wait);
    if (users) {
      row.insert("users", std::move(*users));
    } else {
      // A wait that runs out closes the call's connection: the next node is asked on a new one.
      const bool silent = std::chrono::steady_clock::now() - asked_at >= wait;
      if (silent && endpoint.call != nullptr) endpoint.call->close();
      row.insert("error", json::Value(users.error().message));
    }
    rows.push_back(json::Value(std::move(row)));
  }
  if (left_out > 0) {
    json::Object row;
    row.insert("error", json::Value(factory::nodes_not_asked_text(left_out)));
    rows.push_back(json::Value(std::move(row)));
  }
  co_return tool_framework::tool_text_from_json_list(std::move(rows), endpoint.token);
}

}  // namespace korvel::mcp
