// The node's read marks: listing them and setting some. The answers come as events.

#include "app/commands/gen/read_marks_commands.h"
#include "app/commands/node_request.h"
#include "protocol/agents.h"

namespace korvel::app::handlers {

Answer run(const desktop::ReadMarksListArgs&, CommandContext& context) {
  return send_request(context, proto::ClientMessage{proto::ClientMessage::ListReadMarks{}});
}

Answer run(const desktop::ReadMarksSetArgs& args, CommandContext& context) {
  proto::ClientMessage::SetReadMarks request;
  request.marks = args.marks;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

}  // namespace korvel::app::handlers
