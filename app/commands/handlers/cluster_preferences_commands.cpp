// The settings every client of the cluster shares, kept on the node: reading them, replacing
// them and changing single keys. The answers come as events.

#include "app/commands/gen/cluster_preferences_commands.h"
#include "app/commands/node_request.h"
#include "protocol/cluster.h"

namespace korvel::app::handlers {

using C = proto::ClientMessage;

Answer run(const desktop::RequestClusterPreferencesArgs&, CommandContext& context) {
  return send_request(context, C{C::GetClusterPreferences{}});
}

Answer run(const desktop::SaveClusterPreferencesArgs& args, CommandContext& context) {
  return send_request(context, C{C::SetClusterPreferences{args.preferences}});
}

Answer run(const desktop::PatchClusterPreferencesArgs& args, CommandContext& context) {
  return send_request(context, C{C::PatchClusterPreferences{args.set, args.unset}});
}

}  // namespace korvel::app::handlers
