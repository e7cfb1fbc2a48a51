#include "client/mcp/tools/korvel_catalogue.h"

#include "client/mcp/gen/korvel_server.h"
#include "client/mcp/tools/agent_context/agent_catalog.h"
#include "client/mcp/tools/assistant/assistant_tools.h"
#include "client/tools/tool_context.h"

namespace korvel::mcp {

namespace asio = boost::asio;

// The families of servers.kc, then the assistant's tools of the agent catalogue.
json::Value tool_catalogue_with_agent_cli_tools() {
  json::Value catalogue = korvel_catalogue();
  json::Value assistant = assistant_tool_definitions();
  for (json::Value& entry : assistant.as_array()) {
    catalogue.as_array().push_back(std::move(entry));
  }
  return catalogue;
}

asio::awaitable<Result<std::string>> dispatch_agent_cli_tool_call(const std::string& name,
                                                                  const json::Value& arguments,
                                                                  const Endpoint& endpoint) {
  const ToolRoute* route = find_korvel_route(name);
  if (route == nullptr && is_assistant_tool_name(name)) {
    co_return co_await dispatch_assistant_tool_call(name, arguments, endpoint);
  }
  if (route == nullptr) co_return Error{"unknown tool: " + name};
  const std::span<const ToolRoute> one{route, 1};
  co_return co_await call_routed(one, name, arguments, endpoint);
}

}  // namespace korvel::mcp
