// The team tools' catalogue: a call routed to its tool, and the step every tool runs through
// (the caller's team, then the connection, then the tool's body on the call).

#include "client/mcp/families/team.h"

#include "client/mcp/families/team_args.h"
#include "client/mcp/families/team_call.h"
#include "client/mcp/gen/team_tools.h"
#include "client/tool_framework/tool_context.h"
#include "client/tool_framework/tool_table.h"
#include "core/result/result_try.h"

namespace korvel::mcp {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> dispatch_team_tool_call(
    const std::string& name, const json::Value& arguments,
    const tool_framework::Endpoint& endpoint) {
  if (tool_framework::find_route(team_routes(), name) == nullptr) {
    // A name no team tool has is judged after the team and the connection, as every tool's.
    KORVEL_CO_TRY(read_team_context());
    KORVEL_CO_TRY(co_await tool_framework::connect_daemon_with_context(endpoint));
    co_return Error{"unknown tool: " + name};
  }
  co_return co_await tool_framework::call_routed(team_routes(), name, arguments, endpoint);
}

namespace {

// The step of every team tool: the caller's team from the environment first, then the
// connection, then the tool's body on the call.
template <class Args>
asio::awaitable<Result<std::string>> on_team(
    tool_framework::ToolContext& context, const Args& args,
    asio::awaitable<Result<std::string>> (TeamCall::*body)(const Args&)) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto team, read_team_context());
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await tool_framework::connect_daemon_with_context(context.endpoint));
  TeamCall call(team, connection);
  co_return co_await (call.*body)(args);
}

}  // namespace

}  // namespace korvel::mcp

#include "client/mcp/gen/team_binders.inc"
