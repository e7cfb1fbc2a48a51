// The application's own commands: the node's notification list, system notifications, the
// window's claim on attention, the front end's answers to the node's performance and diagnostics
// requests, and the application log.

#include "app/commands/gen/app_commands.h"
#include "app/commands/node_request.h"
#include "app/log/app_log.h"
#include "app/shell/notification_activation.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "app/state/connection_scope.h"
#include "app/state/connection_slot.h"
#include "app/state/diagnostics_requests.h"
#include "app/stores/store_calls.h"
#include "core/files/path_text.h"
#include "protocol/json/uuid.h"
#include "protocol/messages.h"
#include "protocol/node_admin.h"
#include "protocol/tasks.h"

namespace korvel::app {
namespace {

using proto::ClientMessage;

// How long a read of the log waits for the lines logged before it to reach the file.
constexpr std::chrono::seconds kLogCatchUp{2};

// Takes the request out of those the command's connection waits for: an answer goes only to the
// node that asked, and only once; a request of a connection that has ended is answered by nobody.
bool asked_on_held_connection(WaitingCommand& context, const handlers::AppOwners& owners,
                              PendingRequestIds DiagnosticsRequests::*kind, const json::Uuid& id) {
  auto held = owners.connection.held(context.scope);
  if (!held || !(*held)->scope) return false;
  return ((*(*held)->scope->diagnostics()).*kind).take(json::to_string(id));
}

}  // namespace

namespace handlers {

Answer run(const desktop::NotificationsListArgs& args, WaitingCommand& context, const AppOwners&) {
  ClientMessage::GetNotifications request{};
  request.since_ms = args.since_ms;
  return send_request(context, ClientMessage{std::move(request)});
}

Answer run(const desktop::ShowNativeNotificationArgs& args, CommandContext& context,
           const AppOwners&) {
  context.shell.notify(args.title, args.body, args.target, args.silent);
  return Answer::null();
}

Answer run(const desktop::RequestWindowAttentionArgs&, WaitingCommand& context, const AppOwners&) {
  context.shell.request_attention(context.scope, context.call.window);
  return Answer::null();
}

Answer run(const desktop::FocusMainWindowArgs&, WaitingCommand& context, const AppOwners&) {
  bring_main_window_forward(context.shell, context.scope);
  return Answer::null();
}

Answer run(const desktop::SendAppPerfResponseArgs& args, WaitingCommand& context,
           const AppOwners& owners) {
  auto id = json::parse_uuid(args.request_id);
  if (!id) return Answer::error("invalid request_id: " + id.error().full_text());
  if (!asked_on_held_connection(context, owners, &DiagnosticsRequests::app_perf, *id)) {
    context.log.log(LogLevel::debug, "korvel_app_lib::commands::app",
                    "app perf request answered after it expired",
                    {{"request_id", json::to_string(*id)}});
    return Answer::null();
  }
  ClientMessage::AppPerfResponse response{};
  response.request_id = *id;
  response.json = args.json;
  response.error = args.error;
  return send_request(context, ClientMessage{std::move(response)});
}

Answer run(const desktop::SendFrontendDiagnosticsResponseArgs& args, WaitingCommand& context,
           const AppOwners& owners) {
  auto id = json::parse_uuid(args.request_id);
  if (!id) return Answer::error("invalid request_id: " + id.error().full_text());
  if (!asked_on_held_connection(context, owners, &DiagnosticsRequests::frontend_diagnostics, *id)) {
    context.log.log(LogLevel::debug, "korvel_app_lib::commands::app",
                    "frontend diagnostics answered after the request expired",
                    {{"request_id", json::to_string(*id)}});
    return Answer::null();
  }
  ClientMessage::FrontendDiagnosticsResponse response{};
  response.request_id = *id;
  response.lines = args.lines;
  response.error = args.error;
  return send_request(context, ClientMessage{std::move(response)});
}

// The log's files are read and cleared on a call's own thread (app/stores/store_calls.h): the
// log's folder may lie on a file system that stopped answering.
Answer run(const desktop::ReadAppLogArgs& args, WaitingCommand& context, const AppOwners&) {
  auto files = app_log_files(context.log);
  if (!files) return Answer::error(files.error().full_text());
  // The lines logged before the command are read back: the writer's thread may not have handed
  // them to the file yet on a busy machine. A writer that does not catch up in time (its disk
  // stopped answering) leaves the files as they are to be read.
  (void)context.log.written_within(kLogCatchUp, &context.scope.waits());
  using Lines = std::vector<std::string>;
  auto lines = named_path_call<Lines>(
      context.state.named_paths, context.scope, kStoreWorkLimit,
      [files = std::move(*files), limit = args.limit] { return read_app_log_lines(files, limit); });
  if (!lines) return Answer::error(lines.error().full_text());
  std::string out = "[";
  for (const std::string& line : *lines) {
    if (out.size() > 1) out += ',';
    out += json::quoted(line);
  }
  return Answer::json_text(out + "]");
}

Answer run(const desktop::ClearAppLogArgs&, WaitingCommand& context, const AppOwners&) {
  auto files = app_log_files(context.log);
  if (!files) return Answer::error(files.error().full_text());
  auto cleared = named_path_call<Unit>(
      context.state.named_paths, context.scope, kStoreWorkLimit,
      [files = std::move(*files)]() -> Result<Unit> { return clear_app_log_files(files); });
  // The day's file is opened again, whichever of its files went.
  context.log.files_removed();
  if (!cleared) return Answer::error(cleared.error().full_text());
  return Answer::null();
}

Answer run(const desktop::OpenLogFolderArgs&, CommandContext& context, const AppOwners&) {
  auto folder = context.log.folder();
  if (!folder) return Answer::error(folder.error().full_text());
  const std::string text = files::path_utf8(*folder);
  context.shell.reveal(text);
  return Answer::json_text(json::quoted(text));
}

}  // namespace handlers
}  // namespace korvel::app
