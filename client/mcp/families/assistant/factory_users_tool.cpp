// korvel_factory_users: the factory users of every node of the cluster, or of one, each node
// asked on a connection of its own; a node that fails gets its error in its row.

#include "client/mcp/gen/agent_context_tools.h"

#include "client/factory/node_selection.h"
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
                                                const json::Uuid& node) {
  auto answer = co_await node_requests::factory_users(endpoint, node);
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
  json::Array rows;
  for (const auto& [id, label] : nodes) {
    json::Object row;
    row.insert("node", json::Value(label));
    row.insert("node_id", json::Value(json::to_string(id)));
    auto users = co_await node_users(endpoint, id);
    if (users) {
      row.insert("users", std::move(*users));
    } else {
      row.insert("error", json::Value(users.error().message));
    }
    rows.push_back(json::Value(std::move(row)));
  }
  co_return tool_framework::tool_text_from_json_list(std::move(rows), endpoint.token);
}

}  // namespace korvel::mcp
