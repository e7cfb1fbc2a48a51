#pragma once

// The report tools (`korvel report mcp`): post, update, attach to and list reports from an agent.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "client/tools/tool_connection.h"
#include "protocol/reports.h"

namespace korvel::mcp {

// The argument readers of the report tools.
Result<json::Uuid> read_report_id_argument(const json::Value& arguments);
Result<std::optional<proto::ReportLevel>> read_level_argument(const json::Value& arguments);
std::optional<std::vector<std::string>> read_tags_argument(const json::Value& arguments);
std::vector<std::string> read_string_list_argument(const json::Value& arguments,
                                                   std::string_view key);

boost::asio::awaitable<Result<std::string>> call_report_tool(const std::string& name,
                                                             const json::Value& arguments,
                                                             const Endpoint& endpoint);

}  // namespace korvel::mcp
