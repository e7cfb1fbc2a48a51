#pragma once

// The tools `korvel agent mcp` answers itself, each with one request to the node of the agent's
// session, and the messaging tools between agents.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "client/mcp/gen/agent_context_tools.h"
#include "client/tools/tool_connection.h"
#include "client/tools/tool_context.h"
#include "core/result/result.h"
#include "node/node_connection.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// KORVEL_AGENT_ID (or its older name) as a UUID; none when unset or not a UUID.
std::optional<json::Uuid> env_uuid(std::string_view suffix);

// "%Y-%m-%d %H:%M UTC".
std::string utc_minutes(const json::Timestamp& at);

// The title trimmed, or why it is refused.
Result<std::string> agent_title_argument(const Checked<std::string>& given);
// A node_id given trimmed as a UUID: none when left out; or why it is refused.
Result<std::optional<json::Uuid>> optional_node_id_argument(
    const std::optional<std::string>& given);

// The tools of the agent's own session, each on an open connection to its node.
boost::asio::awaitable<Result<std::string>> set_agent_title(
    const agent_context_tools::SetAgentTitleArgs& args, const json::Uuid& agent,
    connect::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> list_context(const json::Uuid& agent,
                                                         connect::NodeConnection& connection);
boost::asio::awaitable<Result<std::string>> read_context_file(
    const agent_context_tools::ReadContextFileArgs& args, const json::Uuid& agent,
    connect::NodeConnection& connection);

// korvel_propose_action: checks everything before it connects.
boost::asio::awaitable<Result<std::string>> propose_action(
    const agent_context_tools::ProposeActionArgs& args, const ToolContext& context);

// korvel_factory_overview: the factory as its manager sees it, optionally one project.
boost::asio::awaitable<Result<std::string>> factory_overview(
    const agent_context_tools::FactoryOverviewArgs& args, const Endpoint& endpoint);

// The messaging tools between agents, each on an open connection to the node of the session of
// `self`.
namespace agent_messaging {

#define KORVEL_MESSAGING_TOOL(name, Args)                                                 \
  boost::asio::awaitable<Result<std::string>> name(const agent_context_tools::Args& args, \
                                                   const json::Uuid& self,                \
                                                   connect::NodeConnection& connection)

KORVEL_MESSAGING_TOOL(list_agents, ListAgentsArgs);
KORVEL_MESSAGING_TOOL(send_to_agent, SendToAgentArgs);
KORVEL_MESSAGING_TOOL(notify_when_idle, NotifyWhenIdleArgs);
KORVEL_MESSAGING_TOOL(read_agent, ReadAgentArgs);
KORVEL_MESSAGING_TOOL(spawn_agent, SpawnAgentArgs);
KORVEL_MESSAGING_TOOL(close_teammate, CloseTeammateArgs);

#undef KORVEL_MESSAGING_TOOL

}  // namespace agent_messaging

}  // namespace korvel::mcp
