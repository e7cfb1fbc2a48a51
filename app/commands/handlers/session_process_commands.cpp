// Restarting a session's terminal program.

#include "app/commands/gen/session_process_commands.h"
#include "app/commands/node_request.h"
#include "app/log/app_log.h"
#include "protocol/sessions.h"

namespace korvel::app::handlers {

Answer run(const desktop::RestartPtyProcessArgs& args, CommandContext& context) {
  context.log.log(LogLevel::info, "korvel_app_lib::commands::session_process",
                  "restart_pty_process", {{"session_id", args.session_id}});
  auto id = parse_labelled_uuid(args.session_id, "invalid session id: ");
  if (!id) return Answer::error(id.error().message);
  proto::ClientMessage::RestartPtyProcess request;
  request.session_id = *id;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

}  // namespace korvel::app::handlers
