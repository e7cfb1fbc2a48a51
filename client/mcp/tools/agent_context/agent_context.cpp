/*
 * Runs one tool call of an agent session. call_agent_context_tool first refuses assistant tools to
 * other agents, then looks the name up among the routes; a name with no route still goes through
 * the session checks before it is called unknown. The run overloads, told apart by argument type,
 * work in three ways: session tools go through on_agent_session, which finds the agent id and
 * opens the connection; notes and task tools copy their arguments into another family's types and
 * run that family's tool; the rest hand their arguments straight to a function. Refusals made here
 * come back as Result errors, not exceptions.
 */
#include "client/mcp/tools/agent_context/agent_context.h"

#include "client/mcp/gen/agent_context_tools.h"
#include "client/mcp/gen/knowledge_tools.h"
#include "client/mcp/gen/task_query_tools.h"
#include "client/mcp/tools/agent_context/agent_catalog.h"
#include "client/mcp/tools/agent_context/agent_context_tools.h"
#include "client/mcp/tools/assistant/assistant_tool_parts.h"
#include "client/mcp/tools/assistant/assistant_tools.h"
#include "client/mcp/tools/assistant/factory_users_tool.h"
#include "client/tools/tool_context.h"

namespace korvel::mcp {

namespace asio = boost::asio;

namespace {

constexpr const char* kNoAgentSession =
    "KORVEL_AGENT_ID/OLMET_AGENT_ID is not set - this tool only works inside a Korvel agent "
    "session";

// A tool of the agent's own session: the agent's id from the environment, then a connection,
// then the tool, called with the two.
template <class Tool>
asio::awaitable<Result<std::string>> on_agent_session(const ToolContext& context, Tool tool) {
  // The id is looked up before anything is opened, so a call made outside an agent session is
  // refused without trying the node.
  const auto agent = env_uuid("AGENT_ID");
  if (!agent) co_return Error{kNoAgentSession};
  auto connection = co_await connect_daemon_with_context(context.endpoint);
  if (!connection) co_return std::move(connection).error();
  // The tool receives references to the id and the connection, which live in this coroutine's
  // frame. Awaiting it here keeps both alive until the tool has finished; handing its awaitable
  // back unawaited would leave those references dangling.
  co_return co_await tool(*agent, *connection);
}

// What no tool of the session answers: the name is judged only after what every session tool
// needs first, the agent's id and a connection.
asio::awaitable<Result<std::string>> no_session_tool(std::string name) {
  co_return Error{"unknown tool: " + name};
}

// The notes tools of an agent session are `korvel mcp`'s notes tools under their older names,
// run with the same arguments.
template <class NotesArgs>
asio::awaitable<Result<std::string>> as_notes_tool(const NotesArgs& args,
                                                   const ToolContext& context,
                                                   std::string_view tool) {
  // The id is only checked, not passed on: the notes tool itself receives just the arguments and
  // the context. No connection is opened here.
  const auto agent = env_uuid("AGENT_ID");
  if (!agent) co_return Error{kNoAgentSession};
  // A second context carries the newer name, while the raw arguments and the endpoint are still
  // those of the original call. It holds references and a view, so what they refer to has to
  // outlive the await; the names passed in below are string literals, which do.
  ToolContext notes{tool, context.arguments, context.endpoint};
  co_return co_await knowledge_tools::run(args, notes);
}

}  // namespace

asio::awaitable<Result<std::string>> call_agent_context_tool(const std::string& name,
                                                             const json::Value& arguments,
                                                             const Endpoint& endpoint) {
  const ToolRow* entry = find_agent_tool(name);
  // A name missing from the catalog passes this test, since entry is null, and is left to the
  // route lookup. In a session whose kind is unset, a tool of Assistant scope is refused here,
  // before the agent id is looked at or a connection opened.
  if (entry != nullptr && entry->scope == ToolScope::Assistant && !is_assistant_agent()) {
    co_return Error{name + " is only available in Korvel Assistant agents"};
  }
  // The catalog row only gives the scope; the route decides whether the tool can run. A name with
  // a row but no route still ends as unknown.
  const ToolRoute* route = find_route(agent_context_routes(), name);
  if (route == nullptr) {
    const ToolContext context{name, arguments, endpoint};
    // A misspelt name can thus get three answers: the missing-session error without an agent id,
    // the connection error when the node cannot be reached, and "unknown tool" only once both are
    // there. The lambda ignores the id and the connection.
    co_return co_await on_agent_session(
        context,
        [&name](const json::Uuid&, connect::NodeConnection&) { return no_session_tool(name); });
  }
  // On this path only the scope has been checked so far: an overload below that needs the agent id
  // has to ask for it itself.
  co_return co_await call_route(*route, name, arguments, endpoint);
}

namespace agent_context_tools {

asio::awaitable<Result<std::string>> run(const SetAgentTitleArgs& args, ToolContext& context) {
  // The lambda is no coroutine: it returns the awaitable of set_agent_title, and its reference to
  // args has to stay valid until this await ends. The other session overloads of this shape rely
  // on the same.
  co_return co_await on_agent_session(
      context, [&args](const json::Uuid& agent, connect::NodeConnection& connection) {
        return set_agent_title(args, agent, connection);
      });
}

asio::awaitable<Result<std::string>> run(const ListContextArgs&, ToolContext& context) {
  // list_context already takes just the id and the connection that on_agent_session passes, so its
  // address serves as the tool without a lambda.
  co_return co_await on_agent_session(context, &list_context);
}

asio::awaitable<Result<std::string>> run(const ReadContextFileArgs& args, ToolContext& context) {
  co_return co_await on_agent_session(
      context, [&args](const json::Uuid& agent, connect::NodeConnection& connection) {
        return read_context_file(args, agent, connection);
      });
}

asio::awaitable<Result<std::string>> run(const ListNotesArgs& args, ToolContext& context) {
  // Rebuilding the arguments as the notes tool's type also selects the overload of
  // knowledge_tools::run. `same` is a local of this coroutine and so lasts until the awaited tool
  // is done.
  const knowledge_tools::NotesListArgs same{args.vault};
  co_return co_await as_notes_tool(same, context, "korvel_notes_list");
}

asio::awaitable<Result<std::string>> run(const SearchNotesArgs& args, ToolContext& context) {
  // Braces fill members by position, the query first and then the vault, so a change of member
  // order in NotesSearchArgs has to be mirrored here.
  const knowledge_tools::NotesSearchArgs same{args.query, args.vault};
  co_return co_await as_notes_tool(same, context, "korvel_notes_search");
}

asio::awaitable<Result<std::string>> run(const ReadNoteArgs& args, ToolContext& context) {
  const knowledge_tools::NotesReadArgs same{args.path, args.vault};
  co_return co_await as_notes_tool(same, context, "korvel_notes_read");
}

asio::awaitable<Result<std::string>> run(const WriteNoteArgs& args, ToolContext& context) {
  // Here too the order counts, with base_sha256 between the content and the vault. It is forwarded
  // as given and compared with nothing in this overload.
  const knowledge_tools::NotesWriteArgs same{args.path, args.content, args.base_sha256, args.vault};
  co_return co_await as_notes_tool(same, context, "korvel_notes_write");
}

asio::awaitable<Result<std::string>> run(const ListAgentsArgs& args, ToolContext& context) {
  co_return co_await on_agent_session(
      context, [&args](const json::Uuid& agent, connect::NodeConnection& connection) {
        // The id handed over is the calling agent's own, taken from the environment and not from
        // the arguments; the messaging functions call it `self`.
        return agent_messaging::list_agents(args, agent, connection);
      });
}

asio::awaitable<Result<std::string>> run(const SendToAgentArgs& args, ToolContext& context) {
  co_return co_await on_agent_session(
      context, [&args](const json::Uuid& agent, connect::NodeConnection& connection) {
        return agent_messaging::send_to_agent(args, agent, connection);
      });
}

asio::awaitable<Result<std::string>> run(const NotifyWhenIdleArgs& args, ToolContext& context) {
  co_return co_await on_agent_session(
      context, [&args](const json::Uuid& agent, connect::NodeConnection& connection) {
        return agent_messaging::notify_when_idle(args, agent, connection);
      });
}

asio::awaitable<Result<std::string>> run(const ReadAgentArgs& args, ToolContext& context) {
  co_return co_await on_agent_session(
      context, [&args](const json::Uuid& agent, connect::NodeConnection& connection) {
        // `agent` is the one that reads, not the one being read, so the target can only be named
        // in args.
        return agent_messaging::read_agent(args, agent, connection);
      });
}

asio::awaitable<Result<std::string>> run(const SpawnAgentArgs& args, ToolContext& context) {
  co_return co_await on_agent_session(
      context, [&args](const json::Uuid& agent, connect::NodeConnection& connection) {
        return agent_messaging::spawn_agent(args, agent, connection);
      });
}

asio::awaitable<Result<std::string>> run(const CloseTeammateArgs& args, ToolContext& context) {
  co_return co_await on_agent_session(
      context, [&args](const json::Uuid& agent, connect::NodeConnection& connection) {
        return agent_messaging::close_teammate(args, agent, connection);
      });
}

asio::awaitable<Result<std::string>> run(const CliHelpArgs& args, ToolContext& context) {
  // The assistant functions, here and below, get only the typed arguments and the endpoint. These
  // overloads require no agent id and open no connection, so a function that needs the node has to
  // connect by itself.
  co_return co_await assistant::cli_help(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const McpStatusArgs& args, ToolContext& context) {
  co_return co_await assistant::mcp_status(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const ClusterStatusArgs& args, ToolContext& context) {
  co_return co_await assistant::cluster_status(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const ClusterConfigArgs& args, ToolContext& context) {
  co_return co_await assistant::cluster_config(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const ListSessionsArgs& args, ToolContext& context) {
  co_return co_await assistant::list_sessions(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const ListWorkspacesArgs& args, ToolContext& context) {
  co_return co_await assistant::list_workspaces(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const ListReportsArgs& args, ToolContext& context) {
  co_return co_await assistant::list_reports(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const ReadReportArgs& args, ToolContext& context) {
  co_return co_await assistant::read_report(args, context.endpoint);
}

// The task reading tools are `korvel mcp`'s, with the same arguments.
asio::awaitable<Result<std::string>> run(const ListTasksArgs&, ToolContext& context) {
  // The two ListTasksArgs are distinct types despite the shared name, so an empty one of the other
  // family is built to reach its overload. Unlike with the notes tools, the context goes on
  // unchanged, still carrying the name this call came under.
  const task_query_tools::ListTasksArgs same{};
  co_return co_await task_query_tools::run(same, context);
}

asio::awaitable<Result<std::string>> run(const GetTaskArgs& args, ToolContext& context) {
  // Both task_id and name are forwarded as given; whether one, both or neither will do is not
  // judged here.
  const task_query_tools::GetTaskArgs same{args.task_id, args.name};
  co_return co_await task_query_tools::run(same, context);
}

asio::awaitable<Result<std::string>> run(const TaskRunsArgs& args, ToolContext& context) {
  // The limit is passed on as it came, with no default or bound applied here.
  const task_query_tools::TaskRunsArgs same{args.task_id, args.limit};
  co_return co_await task_query_tools::run(same, context);
}

asio::awaitable<Result<std::string>> run(const ChangeHistoryArgs& args, ToolContext& context) {
  co_return co_await assistant::change_history(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const FactoryUsersArgs& args, ToolContext& context) {
  co_return co_await run_factory_users_tool(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const ChangeEntryArgs& args, ToolContext& context) {
  co_return co_await assistant::change_entry(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const ListTeamsArgs& args, ToolContext& context) {
  co_return co_await assistant::list_teams(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const FactoryOverviewArgs& args, ToolContext& context) {
  co_return co_await factory_overview(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const GithubPrsArgs& args, ToolContext& context) {
  co_return co_await assistant::github_prs(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const AzureDevopsArgs& args, ToolContext& context) {
  co_return co_await assistant::azure_devops(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const DaemonLogArgs& args, ToolContext& context) {
  co_return co_await assistant::daemon_log(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const AppClientsArgs& args, ToolContext& context) {
  co_return co_await assistant::app_clients(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const AppLogArgs& args, ToolContext& context) {
  co_return co_await assistant::app_log(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const AppPerfArgs& args, ToolContext& context) {
  co_return co_await assistant::app_perf(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const ProposeActionArgs& args, ToolContext& context) {
  // The whole context is passed, so propose_action can also see the tool's name and the arguments
  // as sent. It makes its checks before it connects; going through on_agent_session would connect
  // first.
  co_return co_await propose_action(args, context);
}

asio::awaitable<Result<std::string>> run(const DocsSearchArgs& args, ToolContext& context) {
  co_return co_await assistant::docs_search(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const DocsReadArgs& args, ToolContext& context) {
  co_return co_await assistant::docs_read(args, context.endpoint);
}

asio::awaitable<Result<std::string>> run(const GuideArgs& args, ToolContext& context) {
  co_return co_await assistant::guide(args, context.endpoint);
}

}  // namespace agent_context_tools

}  // namespace korvel::mcp
