#pragma once

// `korvel agent mcp`, "korvel-agent-context": the built-in catalogue listed by the agent's kind,
// and each call routed to the tool that answers it.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/mcp/stdio_server.h"
#include "client/mcp/tool_connection.h"

namespace korvel::mcp {

// One tool call of the agent-context server.
boost::asio::awaitable<Result<std::string>> call_agent_context_tool(const std::string& name,
                                                                    const json::Value& arguments,
                                                                    const Endpoint& endpoint);

ToolServer agent_context_server(const Endpoint& endpoint);

}  // namespace korvel::mcp
