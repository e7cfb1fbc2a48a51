#pragma once

// `korvel report mcp`, "korvel-report": post, update, attach to and list reports from an agent.

#include "client/mcp/server/stdio_server.h"
#include "client/tool_framework/tool_connection.h"

namespace korvel::mcp {

ToolServer report_server(const tool_framework::Endpoint& endpoint);

}  // namespace korvel::mcp
