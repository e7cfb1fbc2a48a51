// The node's team list and the models an agent provider offers. The answers come as events.

#include "app/commands/gen/teams_commands.h"
#include "app/commands/node_request.h"
#include "protocol/teams.h"

namespace korvel::app::handlers {

using C = proto::ClientMessage;

Answer run(const desktop::ListTeamsArgs&, CommandContext& context) {
  return send_request(context, C{C::ListTeams{}});
}

Answer run(const desktop::ListAgentModelsArgs& args, CommandContext& context) {
  C::ListAgentModels request;
  request.provider = args.provider;
  request.refresh = args.refresh.value_or(false);
  request.node_id = args.node_id;
  return send_request(context, C{std::move(request)});
}

}  // namespace korvel::app::handlers
