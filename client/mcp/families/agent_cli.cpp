// The handlers of the agent-CLI tools: the agent programs of a node, their status and updates.

#include "client/factory/names.h"
#include "client/mcp/families/settings_text.h"
#include "client/mcp/gen/agent_cli_tools.h"
#include "client/node_requests/cluster.h"
#include "client/tool_framework/tool_context.h"
#include "client/tool_framework/tool_request.h"
#include "core/result/result_try.h"
#include "protocol/cluster.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

// The id to send for the node a call names: none for the node that answers the connection.
asio::awaitable<Result<std::optional<json::Uuid>>> agent_cli_node(
    const tool_framework::Endpoint& endpoint, const std::optional<std::string>& node) {
  // Without a name the answer is known at once, so no cluster request is spent.
  if (!node) co_return std::optional<json::Uuid>();
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_status(endpoint));
  const auto& cluster = reply.cluster;
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, factory::resolve_cluster_node_by_name(cluster, *node));
  // Naming the answering node itself gives the same none as naming no node. If the connection is
  // answered by node A, then "A" and an omitted node lead to the same request, and only another
  // node's id is ever sent.
  if (id == cluster.node_id) co_return std::optional<json::Uuid>();
  co_return std::optional<json::Uuid>(id);
}

// Serves both the reading and the changing request, since the reply to either carries a status
// that renders the same way. A failed request returns its error and nothing is rendered.
template <class Request>
asio::awaitable<Result<std::string>> ai_setup_text(const tool_framework::Endpoint& endpoint,
                                                   const Request& request) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(endpoint, request));
  co_return render_agent_cli_status(reply.status);
}

asio::awaitable<Result<std::string>> fix_ai_setup(const tool_framework::Endpoint& endpoint,
                                                  const std::optional<std::string>& node,
                                                  std::optional<bool> auto_update) {
  // The node is resolved before the request is built, so an unknown name ends the call with
  // nothing changed.
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, co_await agent_cli_node(endpoint, node));
  ClientMessage::FixAiSetup fields{};
  fields.cli_auto_update = auto_update;
  fields.node_id = id;
  co_return co_await ai_setup_text(endpoint, fields);
}

}  // namespace

namespace agent_cli_tools {

asio::awaitable<Result<std::string>> run(const AgentClisArgs& args,
                                         tool_framework::ToolContext& context) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, co_await agent_cli_node(context.endpoint, args.node));
  // Uses the reading request, so asking for the status goes through no FixAiSetup.
  ClientMessage::GetAiSetup fields{};
  fields.node_id = id;
  co_return co_await ai_setup_text(context.endpoint, fields);
}

asio::awaitable<Result<std::string>> run(const AgentClisUpdateArgs& args,
                                         tool_framework::ToolContext& context) {
  // No auto-update value is passed, which leaves that field unset in the request, as distinct from
  // sending false.
  co_return co_await fix_ai_setup(context.endpoint, args.node, std::nullopt);
}

asio::awaitable<Result<std::string>> run(const AgentClisAutoUpdateArgs& args,
                                         tool_framework::ToolContext& context) {
  // The node is looked up before `enabled` is judged, as the call's steps run in that order.
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, co_await agent_cli_node(context.endpoint, args.node));
  // This tests whether the argument could be read, not what it says: enabled=false passes here and
  // is sent as false below, while an unreadable value returns its own message.
  if (!args.enabled) co_return Error{args.enabled.error().message};
  ClientMessage::FixAiSetup fields{};
  fields.cli_auto_update = *args.enabled;
  fields.node_id = id;
  co_return co_await ai_setup_text(context.endpoint, fields);
}

}  // namespace agent_cli_tools

}  // namespace korvel::mcp
