/*
 * Answers lookups and listings from the generated agent tool table, with the agent's kind read
 * from the environment. The rows and the JSON listing are two separate tables matched by position.
 */
#include "client/mcp/families/agent_context/agent_catalog.h"

#include "client/mcp/gen/agent_context_tools.h"
#include "client/mcp/gen/korvel_server.h"
#include "core/product_env.h"
#include "platform/product_environment.h"

namespace korvel::mcp {

std::span<const tool_framework::ToolRow> load_agent_tool_catalog() {
  return agent_context_rows();
}

const tool_framework::ToolRow* find_agent_tool(std::string_view name) {
  // A linear scan where the first match wins; the pointer given back refers to the table's own
  // row, not to a copy.
  for (const tool_framework::ToolRow& row : agent_context_rows()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

json::Value agent_tool_list_value(bool for_assistant) {
  const auto rows = agent_context_rows();
  json::Value listing = agent_context_listing();
  json::Array kept;
  json::Array& entries = listing.as_array();
  // Row i decides whether entry i is offered, so both tables must keep the same order. The loop
  // ends with the shorter one, and an entry without a row is never listed.
  for (std::size_t i = 0; i < rows.size() && i < entries.size(); ++i) {
    const tool_framework::ToolScope scope = rows[i].scope;
    const bool offered =
        scope == tool_framework::ToolScope::Agent ||
        (scope == tool_framework::ToolScope::Assistant ? for_assistant : !for_assistant);
    if (offered) kept.push_back(std::move(entries[i]));
  }
  return json::Value(std::move(kept));
}

bool is_assistant_agent() {
  const auto kind = env::read_prefixed("AGENT_KIND");
  return kind && *kind == "assistant";
}

bool is_assistant_tool_name(std::string_view name) {
  return korvel_takes_agent_context_tool(name);
}

}  // namespace korvel::mcp
