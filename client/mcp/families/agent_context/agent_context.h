#pragma once

// The tools of an agent's own session (`korvel agent mcp`): each call routed to the tool that
// answers it, the assistant-only tools refused to other agents.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/tool_framework/tool_connection.h"
#include "core/result/result.h"
#include "protocol/json/value.h"

namespace korvel::mcp {

// One tool call of the agent-context server.
boost::asio::awaitable<Result<std::string>> call_agent_context_tool(
    const std::string& name, const json::Value& arguments,
    const tool_framework::Endpoint& endpoint);

}  // namespace korvel::mcp
