/*
 * Answers questions about the agent tools from the generated rows: which row bears a name and
 * which tools a session is offered. Whether the session is an assistant's is read from the
 * environment.
 */
#include "client/mcp/tools/agent_context/agent_catalog.h"

#include <array>

#include "client/mcp/gen/agent_context_tools.h"
#include "core/product_env.h"

namespace korvel::mcp {

std::span<const ToolRow> load_agent_tool_catalog() {
  return agent_context_rows();
}

const ToolRow* find_agent_tool(std::string_view name) {
  for (const ToolRow& row : agent_context_rows()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

json::Value agent_tool_list_value(bool for_assistant) {
  const auto rows = agent_context_rows();
  json::Value listing = agent_context_listing();
  json::Array kept;
  json::Array& entries = listing.as_array();
  // Rows and listing entries are paired by position, so both must be in the same order. Entries
  // past the shorter of the two are left out.
  for (std::size_t i = 0; i < rows.size() && i < entries.size(); ++i) {
    const ToolScope scope = rows[i].scope;
    // Agent rows are offered to everyone. An Assistant row needs for_assistant true and a row of
    // any other scope needs it false.
    const bool offered = scope == ToolScope::Agent ||
                         (scope == ToolScope::Assistant ? for_assistant : !for_assistant);
    if (offered) kept.push_back(std::move(entries[i]));
  }
  return json::Value(std::move(kept));
}

bool is_assistant_agent() {
  const auto kind = env::read_prefixed("AGENT_KIND");
  return kind && *kind == "assistant";
}

bool is_assistant_tool_name(std::string_view name) {
  // These names are kept apart from the rows, so a new tool's name has to be added here to be
  // recognized.
  static constexpr std::array<std::string_view, 21> kNames = {
      "korvel_docs_search",    "korvel_docs_read",     "korvel_guide",
      "korvel_cli_help",       "korvel_mcp_status",    "korvel_cluster_status",
      "korvel_cluster_config", "korvel_list_sessions", "korvel_list_workspaces",
      "korvel_list_reports",   "korvel_read_report",   "korvel_change_history",
      "korvel_factory_users",  "korvel_change_entry",  "korvel_list_teams",
      "korvel_github_prs",     "korvel_azure_devops",  "korvel_daemon_log",
      "korvel_app_clients",    "korvel_app_log",       "korvel_app_perf"};
  for (std::string_view known : kNames) {
    if (known == name) return true;
  }
  return false;
}

}  // namespace korvel::mcp
