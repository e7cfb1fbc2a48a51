/*
 * Runs the report tools an agent calls by name. call_report_tool looks the name up in the route
 * table and hands a known one to the shared dispatcher. The handlers turn their checked arguments
 * into a node request, stop at the first error and answer with a short text. Posting and attaching
 * share one upload call, which takes the report's id, so a report has to exist before files can be
 * added to it.
 */
#include "client/mcp/families/report.h"

#include <fmt/format.h>

#include "client/mcp/families/connection_step.h"
#include "client/mcp/gen/report_tools.h"
#include "client/reports/report_requests.h"
#include "client/reports/report_text.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_context.h"
#include "client/tool_framework/tool_table.h"
#include "core/result/result_try.h"
#include "protocol/json/uuid.h"

namespace korvel::mcp {

namespace asio = boost::asio;
namespace rc = reports;

namespace {

// The report a call names.
Result<json::Uuid> report_id_of(const tool_framework::Checked<std::string>& report_id) {
  // The argument arrives with its check already made, and a failed check surfaces here, in the
  // check's own words, before any parsing.
  if (!report_id) return Error{report_id.error().message};
  auto id = json::parse_uuid(*report_id);
  if (!id) return Error{"report_id must be a UUID", id.error().message};
  return *id;
}

// The level a call asks for; one the node does not know is refused in the node's words.
Result<std::optional<proto::ReportLevel>> level_of(
    const tool_framework::Checked<std::optional<std::string>>& level) {
  // No level given is a success with an empty optional, which leaves the meaning to the caller:
  // report_post falls back to Info, report_update passes the gap on and report_list adds no
  // filter.
  const std::optional<std::string> text = tool_framework::given(level);
  if (!text) return std::optional<proto::ReportLevel>();
  static constexpr std::pair<std::string_view, proto::ReportLevel> kLevels[] = {
      {"info", proto::ReportLevel::Info},
      {"success", proto::ReportLevel::Success},
      {"warning", proto::ReportLevel::Warning},
      {"error", proto::ReportLevel::Error}};
  for (const auto& [word, value] : kLevels) {
    // The match is exact and case-sensitive, so `Warning` falls through to the error below.
    if (*text == word) return std::optional<proto::ReportLevel>(value);
  }
  // For `fatal` the first text is "invalid level fatal" and the second names the four accepted
  // words. A new entry in kLevels has to be added to that wording by hand.
  return Error{fmt::format("invalid level {}", *text),
               fmt::format("unknown variant `{}`, expected one of `info`, `success`, `warning`, "
                           "`error`",
                           *text)};
}

// Updating and attaching answer with this text too. The number counts the attachments of the
// report passed in, not the files handled by the call.
std::string posted_text(const proto::Report& report) {
  return fmt::format("report {} posted with {} attachment(s)", json::to_string(report.id),
                     report.attachments.size());
}

// Uploads run one after another and each reply replaces the report, so the result reflects the
// last upload. With no paths the report comes back unchanged. A failure ends the loop, and files
// already uploaded are not withdrawn.
asio::awaitable<Result<proto::Report>> attach_all(node::NodeConnection& connection,
                                                  scope::CommandScope& scope, proto::Report report,
                                                  const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // A copy of its own keeps the id apart from `report`, which is overwritten further down in the
    // same pass.
    const json::Uuid id = report.id;
    KORVEL_CO_ASSIGN_OR_RETURN(auto attached,
                               co_await rc::upload_report_attachment(connection, scope, id, path));
    report = std::move(attached);
  }
  co_return report;
}

// Title and level are judged before anything is sent, so a bad one posts nothing. Attachments come
// after the post because they need the id in its reply; if one fails, the call returns that error
// although the report has been posted.
asio::awaitable<Result<std::string>> report_post(const report_tools::ReportPostArgs& args,
                                                 node::NodeConnection& connection,
                                                 scope::CommandScope& scope) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto title, tool_framework::judged(args.title));
  KORVEL_CO_ASSIGN_OR_RETURN(auto level, level_of(args.level));
  ClientMessage::PostReport fields{};
  fields.title = std::move(title);
  fields.body = tool_framework::given(args.body).value_or("");
  fields.level = level.value_or(proto::ReportLevel::Info);
  // Task, run and project are read from the environment of this process; the caller cannot pass
  // them as arguments.
  fields.task_id = rc::read_env_uuid("TASK_ID");
  fields.run_id = rc::read_env_uuid("TASK_RUN_ID");
  fields.project_id = rc::read_env_uuid("PROJECT_ID");
  fields.tags = *args.tags;
  fields.agent =
      rc::resolve_agent_session_from_env(std::nullopt, std::nullopt, rc::current_dir_text());
  KORVEL_CO_ASSIGN_OR_RETURN(auto posted,
                             co_await rc::request_post_report(connection, std::move(fields)));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto report, co_await attach_all(connection, scope, std::move(posted), *args.attachments));
  co_return posted_text(report);
}

// Arguments that were not given travel as empty optionals, unlike in report_post, where a missing
// body becomes empty text and a missing level becomes Info.
asio::awaitable<Result<std::string>> report_update(const report_tools::ReportUpdateArgs& args,
                                                   node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, report_id_of(args.report_id));
  ClientMessage::UpdateReport fields{};
  fields.report_id = id;
  fields.title = tool_framework::given(args.title);
  fields.body = tool_framework::given(args.body);
  KORVEL_CO_ASSIGN_OR_RETURN(auto level, level_of(args.level));
  fields.level = level;
  fields.tags = tool_framework::given(args.tags);
  KORVEL_CO_ASSIGN_OR_RETURN(auto report, co_await rc::request_update_report(connection, fields));
  co_return posted_text(report);
}

asio::awaitable<Result<std::string>> report_attach(const report_tools::ReportAttachArgs& args,
                                                   node::NodeConnection& connection,
                                                   scope::CommandScope& scope) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto id, report_id_of(args.report_id));
  KORVEL_CO_ASSIGN_OR_RETURN(auto paths, tool_framework::judged(args.paths));
  // Besides refusing a pointless call, this guarantees that the loop runs at least once, so `last`
  // holds a report when it is dereferenced at the end.
  if (paths.empty()) co_return Error{"paths must list at least one file"};
  std::optional<proto::Report> last;
  for (const std::string& path : paths) {
    const json::Uuid report_id = id;
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto attached, co_await rc::upload_report_attachment(connection, scope, report_id, path));
    last = std::move(attached);
  }
  co_return posted_text(*last);
}

asio::awaitable<Result<std::string>> report_list(const report_tools::ReportListArgs& args,
                                                 node::NodeConnection& connection) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto level, level_of(args.level));
  proto::ReportFilter filter{};
  // The filter takes a list of levels, but a call can name one at most; without it the list stays
  // empty.
  if (level) filter.levels.push_back(*level);
  filter.tag = tool_framework::given(args.tag);
  filter.query = tool_framework::given(args.query);
  const auto limit = static_cast<std::uint32_t>(*args.limit);
  KORVEL_CO_ASSIGN_OR_RETURN(auto reports,
                             co_await rc::request_report_list(connection, filter, limit));
  if (reports.empty()) co_return std::string("no matching reports");
  std::string out;
  for (const proto::Report& report : reports) {
    // The separator goes before each line but the first, so three reports give two line feeds and
    // none at the end.
    if (!out.empty()) out += '\n';
    out += rc::report_list_line(report);
  }
  co_return out;
}

}  // namespace

asio::awaitable<Result<std::string>> call_report_tool(const std::string& name,
                                                      const json::Value& arguments,
                                                      const tool_framework::Endpoint& endpoint) {
  if (tool_framework::find_route(report_routes(), name) == nullptr) {
    // The connection comes before the name is looked at, as for every report tool.
    KORVEL_CO_TRY(co_await tool_framework::connect_daemon_with_context(endpoint));
    co_return Error{"unknown tool: " + name};
  }
  co_return co_await tool_framework::call_routed(report_routes(), name, arguments, endpoint);
}

}  // namespace korvel::mcp

#include "client/mcp/gen/report_binders.inc"
