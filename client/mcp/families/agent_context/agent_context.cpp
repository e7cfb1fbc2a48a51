/*
 * Takes a tool call by name, refuses assistant tools to other agents, and hands the rest to the
 * generated route table. The handlers here are mostly adapters: they copy their arguments into the
 * matching type of a shared notes or task tool and run that tool. Notes adapters first require an
 * agent id, while task adapters pass straight through. A name without a route still goes through
 * the session steps before it is called unknown.
 */
#include "client/mcp/families/agent_context/agent_context.h"

#include "client/mcp/families/agent_context/agent_catalog.h"
#include "client/mcp/families/agent_context/agent_context_tools.h"
#include "client/mcp/gen/agent_context_tools.h"
#include "client/mcp/gen/knowledge_tools.h"
#include "client/mcp/gen/task_query_tools.h"
#include "client/tool_framework/tool_context.h"
#include "core/result/result_try.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace {

// Shared by both session helpers, so a missing id reads the same whichever tool was called.
constexpr const char* kNoAgentSession =
    "KORVEL_AGENT_ID/OLMET_AGENT_ID is not set - this tool only works inside a Korvel agent "
    "session";

// The step of every tool of the agent's own session: the agent's id from the environment, then
// a connection, then the tool's body, called with its arguments and the two.
template <class Args>
asio::awaitable<Result<std::string>> on_agent_session(
    const tool_framework::ToolContext& context, const Args& args,
    asio::awaitable<Result<std::string>> (*body)(const Args&, const json::Uuid&,
                                                 node::NodeConnection&)) {
  // Checked before connecting, so outside an agent session the call ends without touching the
  // node.
  const auto agent = env_uuid("AGENT_ID");
  if (!agent) co_return Error{kNoAgentSession};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await tool_framework::connect_daemon_with_context(context.endpoint));
  // The connection lives in this coroutine's frame and the body receives it by reference. Awaiting
  // the body here, instead of returning its awaitable, keeps the connection alive until the body
  // is done.
  co_return co_await body(args, *agent, connection);
}

// What no tool of the session answers: the name is judged only after what every session tool
// needs first, the agent's id and a connection.
asio::awaitable<Result<std::string>> no_session_tool(const std::string& name, const json::Uuid&,
                                                     node::NodeConnection&) {
  co_return Error{"unknown tool: " + name};
}

// The notes tools of an agent session are `korvel mcp`'s notes tools under their older names,
// run with the same arguments.
template <class NotesArgs>
asio::awaitable<Result<std::string>> as_notes_tool(const NotesArgs& args,
                                                   const tool_framework::ToolContext& context,
                                                   std::string_view tool) {
  // The id is only a gate: it is not handed on, and no connection is opened at this point.
  const auto agent = env_uuid("AGENT_ID");
  if (!agent) co_return Error{kNoAgentSession};
  // A fresh context carries the name of the tool that really runs, with the caller's raw arguments
  // and endpoint unchanged.
  tool_framework::ToolContext notes{tool, context.arguments, context.endpoint};
  co_return co_await knowledge_tools::run(args, notes);
}

}  // namespace

asio::awaitable<Result<std::string>> call_agent_context_tool(
    const std::string& name, const json::Value& arguments,
    const tool_framework::Endpoint& endpoint) {
  const tool_framework::ToolRow* entry = find_agent_tool(name);
  // A name missing from the catalogue passes this check and is left to the route lookup. A row of
  // any other scope passes too, whatever the agent's kind.
  if (entry != nullptr && entry->scope == tool_framework::ToolScope::Assistant &&
      !is_assistant_agent()) {
    co_return Error{name + " is only available in Korvel Assistant agents"};
  }
  // The catalogue only decides permission; this separate table decides what runs. A row in the
  // catalogue without a route here ends as an unknown tool.
  const tool_framework::ToolRoute* route = tool_framework::find_route(agent_context_routes(), name);
  if (route == nullptr) {
    const tool_framework::ToolContext context{name, arguments, endpoint};
    // The tool name stands in for the arguments, so the helper's Args becomes std::string. A
    // misspelt name therefore reports the missing agent id first, then a connection failure, and
    // "unknown tool" only when both steps succeed.
    co_return co_await on_agent_session(context, name, &no_session_tool);
  }
  co_return co_await tool_framework::call_route(*route, name, arguments, endpoint);
}

namespace agent_context_tools {

asio::awaitable<Result<std::string>> run(const ListNotesArgs& args,
                                         tool_framework::ToolContext& context) {
  // These adapters fill the target by position, so the values must follow the field order of the
  // shared tool's type. Swapping two fields of the same type there would still compile and send
  // the wrong values.
  const knowledge_tools::NotesListArgs same{args.vault};
  co_return co_await as_notes_tool(same, context, "korvel_notes_list");
}

asio::awaitable<Result<std::string>> run(const SearchNotesArgs& args,
                                         tool_framework::ToolContext& context) {
  const knowledge_tools::NotesSearchArgs same{args.query, args.vault};
  co_return co_await as_notes_tool(same, context, "korvel_notes_search");
}

asio::awaitable<Result<std::string>> run(const ReadNoteArgs& args,
                                         tool_framework::ToolContext& context) {
  const knowledge_tools::NotesReadArgs same{args.path, args.vault};
  co_return co_await as_notes_tool(same, context, "korvel_notes_read");
}

asio::awaitable<Result<std::string>> run(const WriteNoteArgs& args,
                                         tool_framework::ToolContext& context) {
  // base_sha256 is handed on as it came, with no check of it at this level.
  const knowledge_tools::NotesWriteArgs same{args.path, args.content, args.base_sha256, args.vault};
  co_return co_await as_notes_tool(same, context, "korvel_notes_write");
}

// The task reading tools are `korvel mcp`'s, with the same arguments.
asio::awaitable<Result<std::string>> run(const ListTasksArgs&,
                                         tool_framework::ToolContext& context) {
  // No agent id is asked for on this path, unlike the notes adapters above; the shared tool gets
  // the caller's own context.
  const task_query_tools::ListTasksArgs same{};
  co_return co_await task_query_tools::run(same, context);
}

asio::awaitable<Result<std::string>> run(const GetTaskArgs& args,
                                         tool_framework::ToolContext& context) {
  // Both task_id and name are passed on; choosing between them is left to the shared tool.
  const task_query_tools::GetTaskArgs same{args.task_id, args.name};
  co_return co_await task_query_tools::run(same, context);
}

asio::awaitable<Result<std::string>> run(const TaskRunsArgs& args,
                                         tool_framework::ToolContext& context) {
  const task_query_tools::TaskRunsArgs same{args.task_id, args.limit};
  co_return co_await task_query_tools::run(same, context);
}

}  // namespace agent_context_tools

}  // namespace korvel::mcp

#include "client/mcp/gen/agent_context_binders.inc"
