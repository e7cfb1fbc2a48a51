/*
 * Turns a parsed report command into requests to the node and prints the outcome. The `run`
 * handlers copy their arguments into one command variant, and `run_report_command` picks the step
 * that matches it. Each step gets its connection from an opener supplied by the caller, so the
 * same steps work with another way of connecting. Posting and updating read the body before they
 * connect, and posting uploads attachments only once the report exists. The `Mcp` handler takes
 * none of this path and serves tools instead.
 */
#include "client/commands/work_groups/report.h"

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

#include "client/commands/gen/handlers_work_groups.h"
#include "client/commands/passed_over_log.h"
#include "client/commands/stream_text.h"
#include "client/commands/tool_runs.h"
#include "client/mcp/server/report_server.h"
#include "client/reports/report_requests.h"
#include "client/reports/report_text.h"
#include "client/tool_framework/tool_connection.h"
#include "core/files/file_uses.h"
#include "core/files/open_file.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"
#include "protocol/codec/entry.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace report = cli::report;

namespace {

// There is no `default`, so a compiler can warn when a new level is left out.
proto::ReportLevel level_of(cli::ReportLevel level) {
  switch (level) {
    case cli::ReportLevel::Info:
      return proto::ReportLevel::Info;
    case cli::ReportLevel::Success:
      return proto::ReportLevel::Success;
    case cli::ReportLevel::Warning:
      return proto::ReportLevel::Warning;
    case cli::ReportLevel::Error:
      return proto::ReportLevel::Error;
  }
  // Reached only by a value that is none of the enumerators, such as one made by a cast.
  return proto::ReportLevel::Info;
}

// To its end, refused past `bound` bytes however large the file grows while it is read.
Result<std::string> read_whole(const files::OpenFile& file, std::uint64_t bound,
                               const std::string& context) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // The bytes held so far are also the next offset, so a short read loses nothing: after reads
    // of 65536 and 100 bytes the next starts at 65636. A read of 0 bytes marks the end.
    KORVEL_ASSIGN_OR_RETURN(const std::size_t got, file.read_at(bytes.size(), buffer));
    if (got == 0) return bytes;
    // Tested before the append, so `bytes` never grows past the bound. With a bound of 100000, a
    // second full read makes 131072 and is refused; a file of exactly 100000 bytes passes.
    if (bytes.size() + got > bound) {
      return Error{context, "larger than " + std::to_string(bound) + " bytes"};
    }
    bytes.append(buffer, got);
  }
}

// Invalid text is refused, not repaired. The string is taken by value so that a good one passes
// through without a copy when the caller moves it in.
Result<std::string> utf8_text(std::string bytes, const std::string& context) {
  if (!is_valid_utf8(bytes)) return Error{context, "stream did not contain valid UTF-8"};
  return bytes;
}

// `--body`, else the file of `--body-file` ("-" is standard input), else none.
Result<std::optional<std::string>> read_report_body(const std::optional<std::string>& body,
                                                    const std::optional<std::string>& body_file,
                                                    std::istream& in) {
  // Text given directly wins, and the file is then not opened. An empty `body` still counts as
  // given, which `update` relies on to tell "make it empty" from "leave it alone".
  if (body) return std::optional<std::string>(*body);
  if (!body_file) return std::optional<std::string>();
  // Only the exact text "-" means standard input; a file of that name can be reached as "./-".
  if (*body_file == "-") {
    auto text = read_utf8_input(in, kMaxToolInputBytes);
    if (!text) return with_context("reading standard input", text.error());
    return std::optional<std::string>(std::move(*text).text());
  }
  const std::string context = "reading " + *body_file;
  auto file = files::open_named_file(files::path_of_utf8(*body_file), files::uses::kReportBody);
  if (!file) return with_context(context, file.error());
  // The limit comes from the same use description the file was opened with, so the two steps
  // cannot drift apart.
  KORVEL_ASSIGN_OR_RETURN(auto bytes, read_whole(*file, files::uses::kReportBody.bound, context));
  KORVEL_ASSIGN_OR_RETURN(auto text, utf8_text(std::move(bytes), context));
  return std::optional<std::string>(std::move(text));
}

// Uploads one after another, each answer replacing the report, so the last one is returned.
// Without paths the report comes back unchanged. The first failure ends the loop with its error,
// and the uploads before it have already been made.
asio::awaitable<Result<proto::Report>> attach_files(node::NodeConnection& connection,
                                                    scope::CommandScope& scope,
                                                    proto::Report report,
                                                    const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const json::Uuid id = report.id;
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto attached, co_await reports::upload_report_attachment(connection, scope, id, path));
    report = std::move(attached);
  }
  co_return report;
}

asio::awaitable<Status<>> post(const report::Post& args, const OpenConnection& open,
                               const ReportIo& io) {
  // Read before connecting, so an unreadable body costs no connection and posts nothing.
  KORVEL_CO_ASSIGN_OR_RETURN(auto body, read_report_body(args.body, args.body_file, io.in));
  KORVEL_CO_ASSIGN_OR_RETURN(auto connection, co_await open());
  ClientMessage::PostReport fields{};
  fields.title = args.title;
  // A new report without a body gets an empty one, whereas `update` passes the missing value on.
  fields.body = body.value_or("");
  fields.level = level_of(args.level);
  // An explicit id wins, and the environment variable is read only when the option is absent. The
  // same holds for the run and the project.
  fields.task_id = args.task ? args.task : reports::read_env_uuid("TASK_ID");
  fields.run_id = args.run ? args.run : reports::read_env_uuid("TASK_RUN_ID");
  fields.project_id = args.project ? args.project : reports::read_env_uuid("PROJECT_ID");
  fields.tags = args.tags;
  // Stays empty without the option, which leaves the provider open for the lookup below. Any value
  // other than Codex maps to Claude.
  std::optional<proto::AgentProvider> provider;
  if (args.agent_provider) {
    provider = *args.agent_provider == cli::ReportAgentProvider::Codex
                   ? proto::AgentProvider::Codex
                   : proto::AgentProvider::Claude;
  }
  fields.agent = reports::resolve_agent_session_from_env(args.agent_session, provider,
                                                         reports::current_dir_text());
  // The post has to come first, because uploads are addressed by the id of the report it returns.
  KORVEL_CO_ASSIGN_OR_RETURN(auto posted,
                             co_await reports::request_post_report(connection, std::move(fields)));
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto report, co_await attach_files(connection, io.scope, std::move(posted), args.attach));
  io.out << reports::report_result_text(report, args.json) << std::flush;
  co_return Unit{};
}

asio::awaitable<Status<>> update(const report::Update& args, const OpenConnection& open,
                                 const ReportIo& io) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto body, read_report_body(args.body, args.body_file, io.in));
  KORVEL_CO_ASSIGN_OR_RETURN(auto connection, co_await open());
  ClientMessage::UpdateReport fields{};
  fields.report_id = args.report_id;
  fields.title = args.title;
  // Moved as an optional: no value means no body was given, an empty string means an empty body.
  fields.body = std::move(body);
  if (args.level) fields.level = level_of(*args.level);
  // An empty list means no tags were given, so the field is left unset instead of being sent as an
  // empty list.
  if (!args.tags.empty()) fields.tags = args.tags;
  KORVEL_CO_ASSIGN_OR_RETURN(auto report,
                             co_await reports::request_update_report(connection, fields));
  io.out << reports::report_result_text(report, false) << std::flush;
  co_return Unit{};
}

asio::awaitable<Status<>> attach(const report::Attach& args, const OpenConnection& open,
                                 const ReportIo& io) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto connection, co_await open());
  // This check also guarantees that the loop runs at least once, without which `last` would be
  // empty when it is read below.
  if (args.files.empty()) co_return Error{"no files given"};
  std::optional<proto::Report> last;
  for (const std::string& path : args.files) {
    const json::Uuid id = args.report_id;
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto attached, co_await reports::upload_report_attachment(connection, io.scope, id, path));
    last = std::move(attached);
  }
  io.out << reports::report_result_text(*last, false) << std::flush;
  co_return Unit{};
}

asio::awaitable<Status<>> list(const report::Ls& args, const OpenConnection& open,
                               const ReportIo& io) {
  proto::ReportFilter filter{};
  // Several levels may be given, and each is added to the filter; with none the list stays empty.
  for (const cli::ReportLevel level : args.level) filter.levels.push_back(level_of(level));
  filter.tag = args.tag;
  filter.query = args.query;
  filter.task_id = args.task;
  filter.project_id = args.project;
  filter.unread_only = args.unread;
  filter.archived = args.archived;
  KORVEL_CO_ASSIGN_OR_RETURN(auto connection, co_await open());
  KORVEL_CO_ASSIGN_OR_RETURN(auto reports,
                             co_await reports::request_report_list(connection, filter, args.limit));
  // With no reports the JSON form still prints an empty array, while the text form prints nothing.
  if (args.json) {
    json::Array values;
    for (const proto::Report& report : reports) values.push_back(to_json_value(report));
    io.out << json::to_pretty(json::Value(std::move(values))) << '\n';
  } else {
    for (const proto::Report& report : reports) {
      // Each report keeps to one output line, even if its text contains line breaks.
      io.out << one_line_text(reports::report_list_line(report)) << '\n';
    }
  }
  io.out << std::flush;
  co_return Unit{};
}

}  // namespace

// The first matching alternative runs its step, and the references passed on must stay valid until
// that step has finished.
asio::awaitable<Status<>> run_report_command(const cli::ReportCommand& command,
                                             const OpenConnection& open, const ReportIo& io) {
  if (const auto* args = std::get_if<report::Post>(&command))
    co_return co_await post(*args, open, io);
  if (const auto* args = std::get_if<report::Update>(&command)) {
    co_return co_await update(*args, open, io);
  }
  if (const auto* args = std::get_if<report::Attach>(&command)) {
    co_return co_await attach(*args, open, io);
  }
  if (const auto* args = std::get_if<report::Ls>(&command))
    co_return co_await list(*args, open, io);
  // Reached only by an alternative not tested above, as each of those returns.
  co_return Error{"korvel report mcp is served by the dispatcher"};
}

namespace {

// One connection per invocation, each opened as the tool servers open theirs.
asio::awaitable<Status<>> run_on_own_connection(cli::ReportCommand command,
                                                EndpointContext& context) {
  const tool_framework::Endpoint& node = context.endpoint;
  // The opener is itself a coroutine and reads its captures through this closure, so `open` must
  // outlive each call to it. Keeping it in this frame until the command below is done ensures
  // that.
  const OpenConnection open =
      [&node, &log = context.log]() -> asio::awaitable<Result<node::NodeConnection>> {
    KORVEL_CO_ASSIGN_OR_RETURN(auto connection,
                               co_await tool_framework::connect_daemon_with_context(node));
    // Set before the connection is handed out, so the log is in place for the first request.
    connection.set_passed_over(passed_over_log(log));
    co_return std::move(connection);
  };
  const ReportIo io{context.io.out, context.io.in, context.io.scope};
  co_return co_await run_report_command(command, open, io);
}

}  // namespace

asio::awaitable<Status<>> run(const cli::report::Mcp&, EndpointContext& context) {
  // The server is given the endpoint rather than a connection opened here.
  mcp::ToolServer server = mcp::report_server(context.endpoint);
  co_return co_await serve_tools(std::move(server), context);
}

asio::awaitable<Status<>> run(const cli::report::Post& args, EndpointContext& context) {
  // Copied into the variant, which the next call then owns, so the steps do not depend on the
  // lifetime of `args`.
  cli::ReportCommand command = args;
  co_return co_await run_on_own_connection(std::move(command), context);
}

asio::awaitable<Status<>> run(const cli::report::Update& args, EndpointContext& context) {
  cli::ReportCommand command = args;
  co_return co_await run_on_own_connection(std::move(command), context);
}

asio::awaitable<Status<>> run(const cli::report::Attach& args, EndpointContext& context) {
  cli::ReportCommand command = args;
  co_return co_await run_on_own_connection(std::move(command), context);
}

asio::awaitable<Status<>> run(const cli::report::Ls& args, EndpointContext& context) {
  cli::ReportCommand command = args;
  co_return co_await run_on_own_connection(std::move(command), context);
}

}  // namespace korvel::commands
