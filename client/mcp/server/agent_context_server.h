#pragma once

// `korvel agent mcp`, "korvel-agent-context": the built-in catalogue listed by the agent's kind,
// and each call routed to the tool that answers it.

#include "client/mcp/server/stdio_server.h"
#include "client/tool_framework/tool_connection.h"

namespace korvel::mcp {

ToolServer agent_context_server(const tool_framework::Endpoint& endpoint);

}  // namespace korvel::mcp
