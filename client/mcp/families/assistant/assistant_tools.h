#pragma once

// What the assistant's read-only tools share, which `korvel agent mcp` serves to assistant
// agents and `korvel mcp` to every agent program (the agent catalogue's declarations route them
// to their bodies, declared in client/mcp/gen/agent_context_tools.h). Local tools answer from the
// program itself; the others send their requests on the call's connection to the server's node.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/gen/agent_context_tools.h"
#include "client/tool_framework/tool_connection.h"
#include "core/result/result.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/value.h"
#include "protocol/reports.h"

namespace korvel::mcp {

// A "node" argument as a node id: none when it is left out (nothing is asked); else the cluster
// status is asked and the id or name resolved against it.
boost::asio::awaitable<Result<std::optional<std::string>>> resolve_node_argument(
    const tool_framework::Endpoint& endpoint, const std::optional<std::string>& node);

// The lines whose lower-case form contains `filter` (already lower-cased; every line without
// one), each cleared of the token and token-like text, in their order.
std::vector<std::string> filter_log_lines(const std::vector<std::string>& lines,
                                          const std::optional<std::string>& filter,
                                          const std::optional<std::string>& token);

// The filter of korvel_list_reports: levels, since_hours (before `now`, at most a year), query,
// tag, unread_only and archived; "levels must be info, success, warning or error" for a bad level.
Result<proto::ReportFilter> report_filter_from_tool_args(
    const agent_context_tools::ListReportsArgs& args, const json::Timestamp& now);

// A performance report's "summary" and "hotspots", whichever it has; the report itself when it
// has neither or is not an object.
json::Value perf_report_summary(json::Value report);

// The long help of a command path ("report post", "korvel report post", "" for the root).
Result<std::string> cli_help_text(std::string_view command);

// Whether the korvel CLI is on PATH and which tool servers Claude Code and Codex list for the
// account running this, from `home` (none: it could not be determined) and `path` (PATH).
std::string mcp_status_text(const std::optional<std::string>& home,
                            const std::optional<std::string>& path);

}  // namespace korvel::mcp
