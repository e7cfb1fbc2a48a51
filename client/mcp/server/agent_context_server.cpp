/*
 * Describes the "korvel-agent-context" tool server by pairing a catalogue with the function that
 * answers its calls. The agent's kind is asked for inside list_tools, so it is looked up at each
 * listing and not fixed when the server is built.
 */
#include "client/mcp/server/agent_context_server.h"

#include "client/mcp/families/agent_context/agent_catalog.h"
#include "client/mcp/families/agent_context/agent_context.h"

namespace korvel::mcp {

ToolServer agent_context_server(const tool_framework::Endpoint& endpoint) {
  return ToolServer{.name = "korvel-agent-context",
                    .log_target = "korvel::agent_mcp",
                    .dropped_line = "agent mcp: dropping unparseable line",
                    .debug_events = false,
                    .list_tools = [] { return agent_tool_list_value(is_assistant_agent()); },
                    .call_tool = call_with_endpoint(&call_agent_context_tool, endpoint)};
}

}  // namespace korvel::mcp
