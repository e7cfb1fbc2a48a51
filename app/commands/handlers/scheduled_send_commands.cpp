// Texts the node sends to an agent or a session later: creating, listing, changing, firing now
// and cancelling them. The node keeps and fires them; its lists come back as events.

#include "app/commands/gen/scheduled_send_commands.h"
#include "app/commands/node_request.h"
#include "protocol/agent_conversation.h"

namespace korvel::app::handlers {

using C = proto::ClientMessage;

Answer run(const desktop::ScheduledSendCreateArgs& args, CommandContext& context) {
  return send_request(context, C{C::ScheduleSend{args.target, args.draft}});
}

Answer run(const desktop::ScheduledSendListArgs& args, CommandContext& context) {
  return send_request(context, C{C::ListScheduledSends{args.target}});
}

Answer run(const desktop::ScheduledSendUpdateArgs& args, CommandContext& context) {
  return send_request(context, C{C::UpdateScheduledSend{args.target, args.id, args.draft}});
}

Answer run(const desktop::ScheduledSendNowArgs& args, CommandContext& context) {
  return send_request(context, C{C::SendScheduledNow{args.target, args.id}});
}

Answer run(const desktop::ScheduledSendCancelArgs& args, CommandContext& context) {
  return send_request(context, C{C::CancelScheduledSend{args.target, args.id}});
}

}  // namespace korvel::app::handlers
