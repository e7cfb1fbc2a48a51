#include "client/mcp/tools/report.h"

#include <fmt/format.h>

#include "client/mcp/gen/report_tools.h"
#include "client/reports/report_requests.h"
#include "client/reports/report_text.h"
#include "client/tools/tool_context.h"
#include "client/tools/tool_table.h"
#include "protocol/json/uuid.h"

namespace korvel::mcp {

namespace asio = boost::asio;
namespace rc = commands;

namespace {

std::vector<std::string> collect_json_strings(const json::Array& values) {
  std::vector<std::string> out;
  for (const json::Value& v : values) {
    if (v.kind() == json::Kind::String) out.push_back(v.as_string());
  }
  return out;
}

std::optional<std::string> text_argument(const json::Value& arguments, std::string_view key) {
  const json::Value* v = tool_argument(arguments, key);
  if (v == nullptr || v->kind() != json::Kind::String) return std::nullopt;
  return v->as_string();
}

std::string posted_text(const proto::Report& report) {
  return fmt::format("report {} posted with {} attachment(s)", json::to_string(report.id),
                     report.attachments.size());
}

asio::awaitable<Result<proto::Report>> attach_all(connect::NodeConnection& connection,
                                                  proto::Report report,
                                                  const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const json::Uuid id = report.id;
    auto attached = co_await rc::upload_report_attachment(connection, id, path);
    if (!attached) co_return std::move(attached).error();
    report = std::move(*attached);
  }
  co_return report;
}

asio::awaitable<Result<std::string>> report_post(const json::Value& arguments,
                                                 connect::NodeConnection& connection) {
  auto title = text_argument(arguments, "title");
  if (!title) co_return Error{"title is required"};
  auto level = read_level_argument(arguments);
  if (!level) co_return std::move(level).error();
  ClientMessage::PostReport fields{};
  fields.title = std::move(*title);
  fields.body = text_argument(arguments, "body").value_or("");
  fields.level = level->value_or(proto::ReportLevel::Info);
  fields.task_id = rc::read_env_uuid("TASK_ID");
  fields.run_id = rc::read_env_uuid("TASK_RUN_ID");
  fields.project_id = rc::read_env_uuid("PROJECT_ID");
  fields.tags = read_tags_argument(arguments).value_or(std::vector<std::string>{});
  fields.agent =
      rc::resolve_agent_session_from_env(std::nullopt, std::nullopt, rc::current_dir_text());
  auto posted = co_await rc::request_post_report(connection, std::move(fields));
  if (!posted) co_return std::move(posted).error();
  const std::vector<std::string> paths = read_string_list_argument(arguments, "attachments");
  auto report = co_await attach_all(connection, std::move(*posted), paths);
  if (!report) co_return std::move(report).error();
  co_return posted_text(*report);
}

asio::awaitable<Result<std::string>> report_update(const json::Value& arguments,
                                                   connect::NodeConnection& connection) {
  auto id = read_report_id_argument(arguments);
  if (!id) co_return std::move(id).error();
  ClientMessage::UpdateReport fields{};
  fields.report_id = *id;
  fields.title = text_argument(arguments, "title");
  fields.body = text_argument(arguments, "body");
  auto level = read_level_argument(arguments);
  if (!level) co_return std::move(level).error();
  fields.level = *level;
  fields.tags = read_tags_argument(arguments);
  auto report = co_await rc::request_update_report(connection, fields);
  if (!report) co_return std::move(report).error();
  co_return posted_text(*report);
}

asio::awaitable<Result<std::string>> report_attach(const json::Value& arguments,
                                                   connect::NodeConnection& connection) {
  auto id = read_report_id_argument(arguments);
  if (!id) co_return std::move(id).error();
  const std::vector<std::string> paths = read_string_list_argument(arguments, "paths");
  if (paths.empty()) co_return Error{"paths must list at least one file"};
  std::optional<proto::Report> last;
  for (const std::string& path : paths) {
    const json::Uuid report_id = *id;
    auto attached = co_await rc::upload_report_attachment(connection, report_id, path);
    if (!attached) co_return std::move(attached).error();
    last = std::move(*attached);
  }
  co_return posted_text(*last);
}

asio::awaitable<Result<std::string>> report_list(const json::Value& arguments,
                                                 connect::NodeConnection& connection) {
  auto level = read_level_argument(arguments);
  if (!level) co_return std::move(level).error();
  proto::ReportFilter filter{};
  if (*level) filter.levels.push_back(**level);
  filter.tag = text_argument(arguments, "tag");
  filter.query = text_argument(arguments, "query");
  std::uint32_t limit = 20;
  if (const json::Value* v = tool_argument(arguments, "limit");
      v != nullptr && v->kind() == json::Kind::U64) {
    const std::uint64_t n = v->as_u64();
    limit = n == 0 ? 1 : n > 200 ? 200 : static_cast<std::uint32_t>(n);
  }
  auto reports = co_await rc::request_report_list(connection, filter, limit);
  if (!reports) co_return std::move(reports).error();
  if (reports->empty()) co_return std::string("no matching reports");
  std::string out;
  for (const proto::Report& report : *reports) {
    if (!out.empty()) out += '\n';
    out += rc::report_list_line(report);
  }
  co_return out;
}

}  // namespace

Result<json::Uuid> read_report_id_argument(const json::Value& arguments) {
  const json::Value* v = tool_argument(arguments, "report_id");
  if (v == nullptr || v->kind() != json::Kind::String) return Error{"report_id is required"};
  auto id = json::parse_uuid(v->as_string());
  if (!id) return Error{"report_id must be a UUID", id.error().message};
  return *id;
}

Result<std::optional<proto::ReportLevel>> read_level_argument(const json::Value& arguments) {
  const json::Value* v = tool_argument(arguments, "level");
  if (v == nullptr || v->kind() != json::Kind::String) return std::optional<proto::ReportLevel>();
  const std::string& text = v->as_string();
  static constexpr std::pair<std::string_view, proto::ReportLevel> kLevels[] = {
      {"info", proto::ReportLevel::Info},
      {"success", proto::ReportLevel::Success},
      {"warning", proto::ReportLevel::Warning},
      {"error", proto::ReportLevel::Error}};
  for (const auto& [word, level] : kLevels) {
    if (text == word) return std::optional<proto::ReportLevel>(level);
  }
  return Error{fmt::format("invalid level {}", text),
               fmt::format("unknown variant `{}`, expected one of `info`, `success`, `warning`, "
                           "`error`",
                           text)};
}

std::optional<std::vector<std::string>> read_tags_argument(const json::Value& arguments) {
  const json::Value* v = tool_argument(arguments, "tags");
  if (v == nullptr || v->kind() != json::Kind::Array) return std::nullopt;
  return collect_json_strings(v->as_array());
}

std::vector<std::string> read_string_list_argument(const json::Value& arguments,
                                                   std::string_view key) {
  const json::Value* v = tool_argument(arguments, key);
  if (v == nullptr || v->kind() != json::Kind::Array) return {};
  return collect_json_strings(v->as_array());
}

asio::awaitable<Result<std::string>> call_report_tool(const std::string& name,
                                                      const json::Value& arguments,
                                                      const Endpoint& endpoint) {
  if (find_route(report_routes(), name) == nullptr) {
    // The connection comes before the name is looked at, as for every report tool.
    auto connection = co_await connect_daemon_with_context(endpoint);
    if (!connection) co_return std::move(connection).error();
    co_return Error{"unknown tool: " + name};
  }
  co_return co_await call_routed(report_routes(), name, arguments, endpoint);
}

namespace {

using ReportStep = asio::awaitable<Result<std::string>> (*)(const json::Value&,
                                                            connect::NodeConnection&);

// Every report tool runs on a connection of its own.
asio::awaitable<Result<std::string>> on_connection(ToolContext& context, ReportStep step) {
  auto connection = co_await connect_daemon_with_context(context.endpoint);
  if (!connection) co_return std::move(connection).error();
  co_return co_await step(context.arguments, *connection);
}

}  // namespace

namespace report_tools {

asio::awaitable<Result<std::string>> run(const ReportPostArgs&, ToolContext& context) {
  co_return co_await on_connection(context, &report_post);
}
asio::awaitable<Result<std::string>> run(const ReportUpdateArgs&, ToolContext& context) {
  co_return co_await on_connection(context, &report_update);
}
asio::awaitable<Result<std::string>> run(const ReportAttachArgs&, ToolContext& context) {
  co_return co_await on_connection(context, &report_attach);
}
asio::awaitable<Result<std::string>> run(const ReportListArgs&, ToolContext& context) {
  co_return co_await on_connection(context, &report_list);
}

}  // namespace report_tools

}  // namespace korvel::mcp
