/*
 * Describes the "korvel" tool server: its names, its listing and the dispatcher behind its calls.
 * A call looks its route up by tool name first, and a name without a route ends there with an
 * error.
 */
#include "client/mcp/korvel_server.h"

#include "client/mcp/gen/korvel_server.h"
#include "client/mcp/tool_context.h"

namespace korvel::mcp {

namespace asio = boost::asio;

json::Value tool_catalogue_with_agent_cli_tools() {
  return korvel_catalogue();
}

asio::awaitable<Result<std::string>> dispatch_agent_cli_tool_call(const std::string& name,
                                                                  const json::Value& arguments,
                                                                  const Endpoint& endpoint) {
  const ToolRoute* route = find_korvel_route(name);
  if (route == nullptr) co_return Error{"unknown tool: " + name};
  // call_routed takes a table of routes, so the one already found is passed as a table of length
  // 1. The span points at the route itself, which has to stay in place until the awaited call
  // ends.
  const std::span<const ToolRoute> one{route, 1};
  co_return co_await call_routed(one, name, arguments, endpoint);
}

ToolServer knowledge_server(const Endpoint& endpoint) {
  return ToolServer{.name = "korvel",
                    .log_target = "korvel::knowledge",
                    .dropped_line = "korvel mcp: dropping unparseable line",
                    .debug_events = false,
                    .list_tools = [] { return tool_catalogue_with_agent_cli_tools(); },
                    .call_tool = call_with_endpoint(&dispatch_agent_cli_tool_call, endpoint)};
}

}  // namespace korvel::mcp
