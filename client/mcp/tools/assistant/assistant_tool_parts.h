#pragma once

// The bodies of the assistant tools, one function each, which the agent catalogue's handlers run
// (agent_context.cpp). Each reads its own arguments from the call's JSON value.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "client/tools/tool_connection.h"
#include "core/result.h"
#include "protocol/json/value.h"

namespace korvel::mcp::assistant {

#define KORVEL_ASSISTANT_TOOL(name)                                              \
  boost::asio::awaitable<Result<std::string>> name(const json::Value& arguments, \
                                                   const Endpoint& endpoint)

// Answered by the program itself.
KORVEL_ASSISTANT_TOOL(docs_search);
KORVEL_ASSISTANT_TOOL(docs_read);
KORVEL_ASSISTANT_TOOL(guide);
KORVEL_ASSISTANT_TOOL(cli_help);
KORVEL_ASSISTANT_TOOL(mcp_status);
// One request for the cluster's state.
KORVEL_ASSISTANT_TOOL(cluster_status);
KORVEL_ASSISTANT_TOOL(cluster_config);
KORVEL_ASSISTANT_TOOL(list_sessions);
KORVEL_ASSISTANT_TOOL(list_workspaces);
KORVEL_ASSISTANT_TOOL(list_teams);
// The Reports feed and the change history.
KORVEL_ASSISTANT_TOOL(list_reports);
KORVEL_ASSISTANT_TOOL(read_report);
KORVEL_ASSISTANT_TOOL(change_history);
KORVEL_ASSISTANT_TOOL(change_entry);
// Logs and connected applications.
KORVEL_ASSISTANT_TOOL(daemon_log);
KORVEL_ASSISTANT_TOOL(app_clients);
KORVEL_ASSISTANT_TOOL(app_log);
KORVEL_ASSISTANT_TOOL(app_perf);
// The forges' pull requests, from the nodes' snapshots.
KORVEL_ASSISTANT_TOOL(github_prs);
KORVEL_ASSISTANT_TOOL(azure_devops);

#undef KORVEL_ASSISTANT_TOOL

}  // namespace korvel::mcp::assistant
