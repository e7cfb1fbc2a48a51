/*
 * Asks the server's node for cluster, session, project and team state and returns the replies as
 * JSON text. Each tool awaits one node request, ends with its error if it fails, and otherwise
 * passes the wanted part of the reply to tool_text_from_json_value along with a length limit and
 * the endpoint's token. Two helpers serve other tools: one turns a node argument into an id by
 * asking for the cluster status, the other picks log lines and redacts them. Nothing is kept
 * between calls.
 */
#include "client/mcp/families/assistant/assistant_tools.h"

#include "client/factory/names.h"
#include "client/mcp/gen/agent_context_tools.h"
#include "client/node_requests/cluster.h"
#include "client/node_requests/projects.h"
#include "client/node_requests/sessions.h"
#include "client/node_requests/teams.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_request.h"
#include "client/tool_framework/tool_text.h"
#include "core/result/result_try.h"
#include "core/text_case.h"
#include "protocol/cluster.h"
#include "protocol/codec/write.h"
#include "protocol/projects.h"
#include "protocol/sessions.h"
#include "protocol/teams.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using M = ServerMessage;

namespace assistant {

asio::awaitable<Result<std::string>> cluster_status(const agent_context_tools::ClusterStatusArgs&,
                                                    const tool_framework::Endpoint& endpoint) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_status(endpoint));
  co_return tool_framework::tool_text_from_json_value(
      to_json_value(reply.cluster), tool_framework::kToolStringLimit, endpoint.token);
}

asio::awaitable<Result<std::string>> cluster_config(const agent_context_tools::ClusterConfigArgs&,
                                                    const tool_framework::Endpoint& endpoint) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_config(endpoint));
  // The message as the node sent it, written from its own type: the envelope's writer would
  // bring the writers of every message the program reads.
  const ServerMessage config{std::move(reply)};
  json::Object message;
  message.insert("type", json::Value(server_message_tag_name(config)));
  // Adds the fields to the same object, after "type", so the result is one flat object and not a
  // message nested in another.
  write_fields(message, config.get<M::ClusterConfig>());
  co_return tool_framework::tool_text_from_json_value(
      json::Value(std::move(message)), tool_framework::kToolStringLimit, endpoint.token);
}

asio::awaitable<Result<std::string>> list_sessions(const agent_context_tools::ListSessionsArgs&,
                                                   const tool_framework::Endpoint& endpoint) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::list_sessions(endpoint));
  co_return tool_framework::tool_text_from_json_value(
      codec::to_json_value(reply.sessions), tool_framework::kToolStringLimit, endpoint.token);
}

asio::awaitable<Result<std::string>> list_workspaces(const agent_context_tools::ListWorkspacesArgs&,
                                                     const tool_framework::Endpoint& endpoint) {
  // Workspaces and projects are the same thing here: the tool's name says one, the request and the
  // reply say the other.
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::list_projects(endpoint));
  co_return tool_framework::tool_text_from_json_value(
      codec::to_json_value(reply.projects), tool_framework::kToolStringLimit, endpoint.token);
}

asio::awaitable<Result<std::string>> list_teams(const agent_context_tools::ListTeamsArgs&,
                                                const tool_framework::Endpoint& endpoint) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::list_teams(endpoint));
  co_return tool_framework::tool_text_from_json_value(
      codec::to_json_value(reply.teams), tool_framework::kToolStringLimit, endpoint.token);
}

}  // namespace assistant

// The two layers mean different things: an error says the status request or the lookup failed,
// while a success without a value says that no node was named. Callers put that empty value into
// their request as it is.
asio::awaitable<Result<std::optional<std::string>>> resolve_node_argument(
    const tool_framework::Endpoint& endpoint, const std::optional<std::string>& node) {
  if (!node) co_return std::optional<std::string>();
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::cluster_status(endpoint));
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, factory::resolve_cluster_node_by_name(reply.cluster, *node));
  // Callers get the id in its text form whether the argument was a name or already an id.
  co_return std::optional<std::string>(json::to_string(id));
}

std::vector<std::string> filter_log_lines(const std::vector<std::string>& lines,
                                          const std::optional<std::string>& filter,
                                          const std::optional<std::string>& token) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    // Only the line is lower-cased, so the filter must arrive that way: "error" keeps "Error: disk
    // full", while "Error" would match nothing. An empty filter is found in every line and keeps
    // them all.
    if (filter && unicode_lower(line).find(*filter) == std::string::npos) continue;
    kept.push_back(tool_framework::redact_secrets(line, token));
  }
  return kept;
}

}  // namespace korvel::mcp
