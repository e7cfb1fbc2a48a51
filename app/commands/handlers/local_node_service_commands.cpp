// The status and control of the node service on this machine: the application's own node when
// it is set up, else the node the command-line program installed.

#include "app/commands/gen/local_node_service_commands.h"
#include "app/local_node/local_runtime.h"
#include "app/local_node/node_service.h"
#include "protocol/codec/json_io.h"

namespace korvel::app::handlers {

// Reports on and controls the node service of this machine. Both commands first ask
// app_managed_service_status whether the application has its own node, and turn to the installed
// one only when that gives nothing. Status and control thus pick their node by the same test.
Answer run(const desktop::LocalNodeServiceStatusArgs&, WaitingCommand& context,
           const LocalNodeServiceOwners& owners) {
  if (auto own = app_managed_service_status(owners.local_runtime.get())) {
    return Answer::json_text(codec::to_json_text(*own));
  }
  auto installed = installed_daemon_status(context.scope);
  if (!installed) return Answer::error(installed.error().full_text());
  // Two layers: a failed look-up was answered as an error above, while a look-up that found no
  // installed node is answered null.
  return *installed ? Answer::json_text(codec::to_json_text(**installed)) : Answer::null();
}

Answer run(const desktop::LocalNodeServiceControlArgs& args, WaitingCommand& context,
           const LocalNodeServiceOwners& owners) {
  LocalRuntime* runtime = owners.local_runtime.get();
  if (auto own = app_managed_service_status(runtime)) {
    // Checked before the switch, so a promoted node refuses start, stop and restart alike.
    if (own->promoted) {
      return Answer::error(
          "This node runs on its own and starts with your account. Hand it back to the app to "
          "control it here.");
    }
    Status<> done = Unit{};
    switch (args.action) {
      case proto::ServiceAction::Start:
        // The pointer is used here without a null check: this branch relies on
        // app_managed_service_status giving nothing for a null runtime.
        done = runtime->ensure_running(context.scope);
        break;
      case proto::ServiceAction::Stop:
        done = runtime->stop(context.scope);
        break;
      case proto::ServiceAction::Restart:
        done = runtime->restart(context.scope);
        break;
    }
    return done ? Answer::null() : Answer::error(done.error().full_text());
  }
  auto done = control_installed_service(context.scope, args.action, context.log);
  return done ? Answer::null() : Answer::error(done.error().full_text());
}

}  // namespace korvel::app::handlers
