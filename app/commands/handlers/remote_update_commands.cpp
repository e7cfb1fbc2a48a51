// The application's update taken from a release manifest at an address the user gives.

#include <fmt/format.h>

#include "app/api/app_events.h"
#include "app/commands/gen/remote_update_commands.h"
#include "app/shell/shell.h"
#include "app/update/manifest_download.h"
#include "app/waits/off_worker.h"
#include "protocol/codec/json_io.h"
#include "protocol/updates.h"

namespace korvel::app::handlers {

// Checks a release manifest at a given address, or updates the application from it. Both commands
// run their work through off_worker with the update HTTP service and pass its stop signal down to
// the transfer. The check answers a summary; the update also emits progress events as it goes and
// answers what it staged.
Answer run(const desktop::CheckRemoteManifestArgs& args, WaitingCommand& context,
           const RemoteUpdateOwners& owners) {
  // The lambda borrows args by reference, so it must not run after this call has returned.
  auto summary =
      off_worker(context.scope, owners.http_services.updates, [&](const http::TransferStop& stop) {
        return check_remote_manifest(args.manifest_url, args.token, stop);
      });
  if (!summary) return Answer::error(summary.error().full_text());
  // Doubled braces print as single ones: version 1.2 with 3 artifacts starts {"version":"1.2" and
  // ends "artifact_count":3}.
  return Answer::json_text(fmt::format("{{\"version\":{},\"build_date\":{},\"artifact_count\":{}}}",
                                       json::quoted(summary->version),
                                       json::quoted(summary->build_date), summary->artifact_count));
}

Answer run(const desktop::UpdateAppFromUrlArgs& args, WaitingCommand& context,
           const RemoteUpdateOwners& owners) {
  Shell& shell = context.shell;
  // Called from inside the transfer, so the emit happens wherever off_worker runs that work.
  auto progress = [&shell](const std::string& filename, std::uint64_t offset, std::uint64_t total) {
    shell.emit(app_events::remote_update_progress, "*",
               fmt::format("{{\"filename\":{},\"offset\":{},\"total_size\":{}}}",
                           json::quoted(filename), offset, total));
  };
  auto staged =
      off_worker(context.scope, owners.http_services.updates, [&](const http::TransferStop& stop) {
        return update_app_from_url(args.manifest_url, args.token, progress, context.log, stop);
      });
  if (!staged) return Answer::error(staged.error().full_text());
  // The artifact is already JSON text and goes in as it is; the path is plain text and needs
  // quoting.
  return Answer::json_text(fmt::format("{{\"artifact\":{},\"path\":{}}}",
                                       codec::to_json_text(staged->artifact),
                                       json::quoted(staged->path)));
}

}  // namespace korvel::app::handlers
