/*
 * Describes the "korvel" tool server by joining the composed catalogue to its dispatcher; the
 * catalogue is asked for at each listing, while the endpoint is handed over once, when the server
 * is built.
 */
#include "client/mcp/server/korvel_server.h"

#include "client/mcp/server/korvel_catalogue.h"

namespace korvel::mcp {

ToolServer knowledge_server(const tool_framework::Endpoint& endpoint) {
  return ToolServer{.name = "korvel",
                    .log_target = "korvel::knowledge",
                    .dropped_line = "korvel mcp: dropping unparseable line",
                    .debug_events = false,
                    .list_tools = [] { return tool_catalogue_with_agent_cli_tools(); },
                    .call_tool = call_with_endpoint(&dispatch_agent_cli_tool_call, endpoint)};
}

}  // namespace korvel::mcp
