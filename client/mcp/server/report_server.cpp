/*
 * Describes the "korvel-report" tool server by joining the report listing to call_report_tool; the
 * endpoint is given when the server is built, and the listing is made each time it is asked for.
 */
#include "client/mcp/server/report_server.h"

#include "client/mcp/families/report.h"
#include "client/mcp/gen/report_tools.h"

namespace korvel::mcp {

ToolServer report_server(const tool_framework::Endpoint& endpoint) {
  return ToolServer{.name = "korvel-report",
                    .log_target = "korvel::report",
                    .dropped_line = "report mcp: dropping unparseable line",
                    .debug_events = false,
                    .list_tools = [] { return report_listing(); },
                    .call_tool = call_with_endpoint(&call_report_tool, endpoint)};
}

}  // namespace korvel::mcp
