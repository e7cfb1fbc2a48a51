// The cluster's members: listing them, saving one, removing one. The answers come as events.

#include "app/commands/gen/members_commands.h"
#include "app/commands/node_request.h"
#include "protocol/cluster.h"

namespace korvel::app::handlers {

using C = proto::ClientMessage;

Answer run(const desktop::ListMembersArgs&, CommandContext& context) {
  return send_request(context, C{C::ListMembers{}});
}

Answer run(const desktop::SaveMemberArgs& args, CommandContext& context) {
  return send_request(context, C{C::SaveMember{args.member}});
}

Answer run(const desktop::RemoveMemberArgs& args, CommandContext& context) {
  return send_request(context, C{C::RemoveMember{args.account_id}});
}

}  // namespace korvel::app::handlers
