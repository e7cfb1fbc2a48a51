/*
 * Fills in a ToolServer for the team tools: the listing comes from team_listing, and calls go to
 * dispatch_team_tool_call, bound to the endpoint the caller passes.
 */
#include "client/mcp/server/team_server.h"

#include "client/mcp/families/team.h"
#include "client/mcp/gen/team_tools.h"

namespace korvel::mcp {

ToolServer team_server(const tool_framework::Endpoint& endpoint) {
  return ToolServer{.name = "korvel-team",
                    .log_target = "korvel::mcp",
                    .dropped_line = "mcp: dropping unparseable line",
                    .debug_events = true,
                    .list_tools = [] { return team_listing(); },
                    .call_tool = call_with_endpoint(&dispatch_team_tool_call, endpoint)};
}

}  // namespace korvel::mcp
