#pragma once

// The tools `korvel agent mcp` answers itself, each with one request to the node of the agent's
// session, and the messaging tools between agents.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "client/tools/tool_connection.h"
#include "core/result.h"
#include "node/node_connection.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// KORVEL_AGENT_ID (or its older name) as a UUID; none when unset or not a UUID.
std::optional<json::Uuid> env_uuid(std::string_view suffix);

// "%Y-%m-%d %H:%M UTC".
std::string utc_minutes(const json::Timestamp& at);

// The title argument trimmed, or why it is refused.
Result<std::string> agent_title_argument(const json::Value& arguments);
// The node_id argument: none when absent, not a string or blank; a UUID; or why it is refused.
Result<std::optional<json::Uuid>> optional_node_id_argument(const json::Value& arguments);

// korvel_set_agent_title, korvel_list_context and korvel_read_context_file on an open
// connection; none when `name` is none of them.
boost::asio::awaitable<std::optional<Result<std::string>>> run_agent_scope_tool(
    const std::string& name, const json::Value& arguments, const json::Uuid& agent,
    connect::NodeConnection& connection);

// korvel_propose_action: checks everything before it connects.
boost::asio::awaitable<Result<std::string>> propose_action_tool(const json::Value& arguments,
                                                                const Endpoint& endpoint);

// korvel_factory_overview: the factory as its manager sees it, optionally one project.
boost::asio::awaitable<Result<std::string>> factory_overview_tool(const json::Value& arguments,
                                                                  const Endpoint& endpoint);

// The six messaging tools; none when `name` is not one of them.
boost::asio::awaitable<std::optional<Result<std::string>>> dispatch_agent_messaging_tool(
    const std::string& name, const json::Value& arguments, const json::Uuid& agent,
    connect::NodeConnection& connection);

}  // namespace korvel::mcp
