#include "client/mcp/server/korvel_catalogue.h"

#include "client/mcp/gen/korvel_server.h"
#include "client/tool_framework/tool_context.h"

namespace korvel::mcp {

namespace asio = boost::asio;

// The families of servers.kc, then the assistant's tools it takes from the agent catalogue.
json::Value tool_catalogue_with_agent_cli_tools() {
  return korvel_catalogue();
}

asio::awaitable<Result<std::string>> dispatch_agent_cli_tool_call(
    const std::string& name, const json::Value& arguments,
    const tool_framework::Endpoint& endpoint) {
  const tool_framework::ToolRoute* route = find_korvel_route(name);
  if (route == nullptr) co_return Error{"unknown tool: " + name};
  co_return co_await tool_framework::call_route(*route, name, arguments, endpoint);
}

}  // namespace korvel::mcp
