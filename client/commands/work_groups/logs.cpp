// `korvel logs`: the node daemon's log, an app client's logs and its performance recorder, all
// fetched through the connected node.
#include "client/commands/gen/handlers_work_groups.h"

#include <ostream>

#include "client/commands/command_steps.h"
#include "core/files/file_uses.h"
#include "core/files/named_output.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "core/text/terminal_text.h"
#include "protocol/json/pretty_text.h"
#include "protocol/json/value.h"
#include "protocol/node_admin.h"

namespace korvel::commands {

namespace asio = boost::asio;
namespace logs = cli::logs;
using M = ServerMessage;

namespace {

// Log lines are bulk content: byte for byte into a pipe or a file, made safe on a terminal.
void write_lines(const std::vector<std::string>& lines, const CommandIo& io) {
  for (const auto& line : lines) {
    if (io.out_is_terminal) {
      io.out << terminal_safe_text(line) << '\n';
    } else {
      io.out << line << '\n';
    }
  }
}

std::optional<proto::AppPerfAction> perf_action(std::string_view word) {
  if (word == "start") return proto::AppPerfAction::Start;
  if (word == "stop") return proto::AppPerfAction::Stop;
  if (word == "status") return proto::AppPerfAction::Status;
  if (word == "report") return proto::AppPerfAction::Report;
  return std::nullopt;
}

Error not_written(const std::filesystem::path& path, const files::NamedOutputError& error) {
  return Error{"writing " + files::path_utf8(path), error.error.full_text()};
}

// The file the report goes to, made ready before the recorder is asked (never through another
// account's link, FIFO or device, and never waiting on one): an output that cannot be written is
// told before the recording is started, stopped or reported.
struct PerfOutput {
  std::filesystem::path path;
  files::PreparedOutput file;
};

// The recorder's report, pretty when it is JSON, to the file or to standard output. A report of
// `stop` that cannot be written says that the recording has ended all the same, and how its
// report is read again (`report` answers the last finished one).
Status<> write_perf_report(const std::string& client, const std::optional<std::string>& report,
                           std::optional<PerfOutput>& out, const std::string& report_again,
                           CommandIo& io) {
  const std::string shown = one_line_text(client);
  if (!report) {
    io.err << "[performance recorder - client " << shown << "] done, no data returned\n";
    return Unit{};
  }
  std::string text = *report;
  if (auto parsed = json::parse_value(*report)) text = json::to_pretty(*parsed);
  if (!out) {
    io.out << (io.out_is_terminal ? terminal_safe_text(text) : text) << '\n';
    return Unit{};
  }
  text += '\n';
  if (auto written = out->file.finish(text); !written) {
    Error failed = not_written(out->path, written.error());
    if (!report_again.empty()) {
      failed.message +=
          " (the recording was stopped; " + report_again + " prints its report again)";
    }
    return failed;
  }
  text.pop_back();
  io.err << "[performance recorder - client " << shown << "] wrote " << text.size() + 1
         << " bytes to " << terminal_safe_text(files::path_utf8(out->path)) << '\n';
  return Unit{};
}

}  // namespace

asio::awaitable<Status<>> run(const logs::Daemon& args, ConnectedContext& context) {
  const ClientMessage::GetDaemonLog request{args.lines, args.node};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  const auto& daemon = reply;
  context.io.err << "[daemon log - node " << one_line_text(daemon.node_id) << "]\n" << std::flush;
  write_lines(daemon.lines, context.io);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const logs::App& args, ConnectedContext& context) {
  const ClientMessage::GetAppLog request{args.client, args.lines, args.node};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  const auto& app = reply;
  const std::string client = one_line_text(app.client_id);
  if (app.error) {
    co_return Error{"app log fetch failed for " + client + ": " + one_line_text(*app.error)};
  }
  context.io.err << "[app log - client " << client << "]\n" << std::flush;
  write_lines(app.lines, context.io);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const logs::Frontend& args, ConnectedContext& context) {
  const ClientMessage::GetFrontendDiagnostics request{args.client, args.lines, args.node};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  const auto& front = reply;
  const std::string client = one_line_text(front.client_id);
  if (front.error) {
    co_return Error{"frontend log fetch failed for " + client + ": " + one_line_text(*front.error)};
  }
  context.io.err << "[frontend diagnostics - client " << client << "]\n" << std::flush;
  write_lines(front.lines, context.io);
  co_return Unit{};
}

asio::awaitable<Status<>> run(const logs::Perf& args, ConnectedContext& context) {
  const auto action = perf_action(args.action);
  if (!action) {
    co_return Error{"unknown perf action '" + terminal_safe_text(args.action) +
                    "' (expected start, stop, status or report)"};
  }
  std::optional<PerfOutput> out;
  if (args.out) {
    auto prepared = files::prepare_named_output(*args.out, files::uses::kUserOutput);
    if (!prepared) co_return not_written(*args.out, prepared.error());
    out.emplace(PerfOutput{*args.out, std::move(*prepared)});
  }
  const ClientMessage::AppPerf request{args.client, *action, args.minutes, args.node};
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await ask(context, request));
  const auto& answer = reply;
  if (answer.error) {
    co_return Error{"performance recorder request failed for " + one_line_text(answer.client_id) +
                    ": " + one_line_text(*answer.error)};
  }
  std::string report_again;
  if (*action == proto::AppPerfAction::Stop) {
    report_again = "`korvel logs perf report --client " + terminal_safe_text(args.client);
    if (args.node) report_again += " --node " + to_string(*args.node);
    report_again += "`";
  }
  co_return write_perf_report(answer.client_id, answer.json, out, report_again, context.io);
}

}  // namespace korvel::commands
