/*
 * Routes one agent tool call through a fixed order of checks and wraps that routing as a stdio
 * tool server. Calls whose catalogue row has assistant scope are settled first and never reach the
 * session steps. Everything else needs the agent id from the environment, then a node connection,
 * and only then is the name tried against the dispatchers. The first dispatcher that gives a value
 * ends the call.
 */
#include "client/mcp/agent_context_server.h"

#include "client/mcp/agent_catalog.h"
#include "client/mcp/agent_context_tools.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace {

Error not_in_this_build(const std::string& name) {
  return Error{name + " is not available in this build"};
}

bool is_notes_tool(const std::string& name) {
  return name == "korvel_read_note" || name == "korvel_list_notes" || name == "korvel_write_note" ||
         name == "korvel_search_notes";
}

}  // namespace

asio::awaitable<Result<std::string>> call_agent_context_tool(const std::string& name,
                                                             const json::Value& arguments,
                                                             const Endpoint& endpoint) {
  const ToolRow* entry = find_agent_tool(name);
  if (entry != nullptr && entry->scope == ToolScope::Assistant) {
    if (!is_assistant_agent()) {
      co_return Error{name + " is only available in Korvel Assistant agents"};
    }
    // An assistant tool reads no agent id here and opens no connection here; it gets the endpoint
    // itself.
    if (name == "korvel_propose_action") {
      co_return co_await propose_action_tool(arguments, endpoint);
    }
    if (name == "korvel_factory_overview") {
      co_return co_await factory_overview_tool(arguments, endpoint);
    }
    // The documentation, cluster, task and settings tools of the assistant are served by their
    // own modules, which this program does not carry yet.
    co_return not_in_this_build(name);
  }

  const auto agent = env_uuid("AGENT_ID");
  if (!agent) {
    co_return Error{
        "KORVEL_AGENT_ID/OLMET_AGENT_ID is not set - this tool only works inside a Korvel agent "
        "session"};
  }
  auto connection = co_await connect_daemon_with_context(endpoint);
  if (!connection) co_return std::move(connection).error();
  // Judged after connecting, so with no reachable node a notes call reports the connection error
  // instead of this one.
  if (is_notes_tool(name)) co_return not_in_this_build(name);
  // An empty result means the name is not one of this group, and the next dispatcher gets its
  // turn; the unknown-tool error is left for names that both pass over.
  if (auto own = co_await run_agent_scope_tool(name, arguments, *agent, *connection)) {
    co_return std::move(*own);
  }
  if (auto messaging =
          co_await dispatch_agent_messaging_tool(name, arguments, *agent, *connection)) {
    co_return std::move(*messaging);
  }
  co_return Error{"unknown tool: " + name};
}

ToolServer agent_context_server(const Endpoint& endpoint) {
  return ToolServer{.name = "korvel-agent-context",
                    .log_target = "korvel::agent_mcp",
                    .dropped_line = "agent mcp: dropping unparseable line",
                    .debug_events = false,
                    .list_tools = [] { return agent_tool_list_value(is_assistant_agent()); },
                    .call_tool = call_with_endpoint(&call_agent_context_tool, endpoint)};
}

}  // namespace korvel::mcp
