#pragma once

// The bodies of the assistant tools, one function each, which the agent catalogue's handlers run
// (agent_context.cpp), each with the typed arguments of its tool.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/mcp/gen/agent_context_tools.h"
#include "client/tools/tool_connection.h"
#include "core/result/result.h"

namespace korvel::mcp::assistant {

#define KORVEL_ASSISTANT_TOOL(name, Args)                                                 \
  boost::asio::awaitable<Result<std::string>> name(const agent_context_tools::Args& args, \
                                                   const Endpoint& endpoint)

// Answered by the program itself.
KORVEL_ASSISTANT_TOOL(docs_search, DocsSearchArgs);
KORVEL_ASSISTANT_TOOL(docs_read, DocsReadArgs);
KORVEL_ASSISTANT_TOOL(guide, GuideArgs);
KORVEL_ASSISTANT_TOOL(cli_help, CliHelpArgs);
KORVEL_ASSISTANT_TOOL(mcp_status, McpStatusArgs);
// One request for the cluster's state.
KORVEL_ASSISTANT_TOOL(cluster_status, ClusterStatusArgs);
KORVEL_ASSISTANT_TOOL(cluster_config, ClusterConfigArgs);
KORVEL_ASSISTANT_TOOL(list_sessions, ListSessionsArgs);
KORVEL_ASSISTANT_TOOL(list_workspaces, ListWorkspacesArgs);
KORVEL_ASSISTANT_TOOL(list_teams, ListTeamsArgs);
// The Reports feed and the change history.
KORVEL_ASSISTANT_TOOL(list_reports, ListReportsArgs);
KORVEL_ASSISTANT_TOOL(read_report, ReadReportArgs);
KORVEL_ASSISTANT_TOOL(change_history, ChangeHistoryArgs);
KORVEL_ASSISTANT_TOOL(change_entry, ChangeEntryArgs);
// Logs and connected applications.
KORVEL_ASSISTANT_TOOL(daemon_log, DaemonLogArgs);
KORVEL_ASSISTANT_TOOL(app_clients, AppClientsArgs);
KORVEL_ASSISTANT_TOOL(app_log, AppLogArgs);
KORVEL_ASSISTANT_TOOL(app_perf, AppPerfArgs);
// The forges' pull requests, from the nodes' snapshots.
KORVEL_ASSISTANT_TOOL(github_prs, GithubPrsArgs);
KORVEL_ASSISTANT_TOOL(azure_devops, AzureDevopsArgs);

#undef KORVEL_ASSISTANT_TOOL

}  // namespace korvel::mcp::assistant
