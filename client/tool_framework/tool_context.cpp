#include "client/tool_framework/tool_context.h"

#include "client/tool_framework/tool_connection.h"

namespace korvel::tool_framework {

ToolContext::ToolContext(std::string_view name, const json::Value& arguments,
                         const Endpoint& endpoint)
    : name(name), arguments(arguments), endpoint(endpoint), scope(*endpoint.scope) {}

std::optional<std::string> endpoint_token(const ToolContext& context) {
  return context.endpoint.token;
}

const ToolRoute* find_route(std::span<const ToolRoute> routes, std::string_view name) {
  for (const ToolRoute& route : routes) {
    if (route.name == name) return &route;
  }
  return nullptr;
}

boost::asio::awaitable<Result<std::string>> call_routed(std::span<const ToolRoute> routes,
                                                        const std::string& name,
                                                        const json::Value& arguments,
                                                        const Endpoint& endpoint) {
  const ToolRoute* route = find_route(routes, name);
  if (route == nullptr) co_return Error{"unknown tool: " + name};
  co_return co_await call_route(*route, name, arguments, endpoint);
}

boost::asio::awaitable<Result<std::string>> call_route(const ToolRoute& route,
                                                       const std::string& name,
                                                       const json::Value& arguments,
                                                       const Endpoint& endpoint) {
  ToolContext context{name, arguments, endpoint};
  co_return co_await route.call(context);
}

}  // namespace korvel::tool_framework
