// The application's update taken from a release manifest at an address the user gives.

#include <fmt/format.h>

#include "app/commands/gen/remote_update_commands.h"
#include "app/commands/node_request.h"
#include "app/shell/shell.h"
#include "app/update/manifest_download.h"
#include "protocol/connection.h"
#include "protocol/json_io.h"
#include "protocol/updates.h"

namespace korvel::app::handlers {

Answer run(const desktop::CheckRemoteManifestArgs& args, CommandContext&) {
  auto summary = check_remote_manifest(args.manifest_url, args.token);
  if (!summary) return Answer::error(summary.error().full_text());
  return Answer::json_text(fmt::format("{{\"version\":{},\"build_date\":{},\"artifact_count\":{}}}",
                                       json::quoted(summary->version),
                                       json::quoted(summary->build_date), summary->artifact_count));
}

Answer run(const desktop::UpdateAppFromUrlArgs& args, CommandContext& context) {
  Shell& shell = context.shell;
  auto progress = [&shell](const std::string& filename, std::uint64_t offset, std::uint64_t total) {
    shell.emit("korvel:remote-update-progress", "*",
               fmt::format("{{\"filename\":{},\"offset\":{},\"total_size\":{}}}",
                           json::quoted(filename), offset, total));
  };
  auto staged = update_app_from_url(args.manifest_url, args.token, progress, context.log);
  if (!staged) return Answer::error(staged.error().full_text());
  return Answer::json_text(fmt::format("{{\"artifact\":{},\"path\":{}}}",
                                       codec::to_json_text(staged->artifact),
                                       json::quoted(staged->path)));
}

}  // namespace korvel::app::handlers

// The connected node's own update and the relays to its peers: each hands one request to the
// node and answers null; the node's acknowledgements come as events.
namespace korvel::app::handlers {

using C = proto::ClientMessage;

Answer run(const desktop::ReportUserActivityArgs&, CommandContext& context) {
  return send_request(context, C{C::UserActive{}});
}

Answer run(const desktop::RequestRemoteUpdateSettingsArgs&, CommandContext& context) {
  return send_request(context, C{C::GetRemoteUpdateSettings{}});
}

Answer run(const desktop::SaveRemoteUpdateSettingsArgs& args, CommandContext& context) {
  return send_request(context, C{C::SetRemoteUpdateSettings{args.settings}});
}

Answer run(const desktop::DaemonUpdateFromUrlArgs& args, CommandContext& context) {
  return send_request(context, C{C::DaemonSelfUpdateFromUrl{args.manifest_url, args.token,
                                                            args.refresh_artifacts}});
}

Answer run(const desktop::RelayDaemonSelfUpdateFromUrlArgs& args, CommandContext& context) {
  return send_request(
      context, C{C::RelayDaemonSelfUpdateFromUrl{args.target_node_id, args.manifest_url, args.token,
                                                 args.refresh_artifacts}});
}

Answer run(const desktop::ClusterUpdateAllFromUrlArgs& args, CommandContext& context) {
  return send_request(
      context, C{C::ClusterSelfUpdateFromUrl{args.manifest_url, args.token, args.refresh_artifacts,
                                             args.node_ids}});
}

Answer run(const desktop::RelayDaemonRestartArgs& args, CommandContext& context) {
  return send_request(context, C{C::RelayDaemonRestart{args.target_node_id}});
}

Answer run(const desktop::RelayEnableTlsArgs& args, CommandContext& context) {
  return send_request(context, C{C::RelayEnableTls{args.target_node_id, args.tailscale_name}});
}

Answer run(const desktop::RelayTunnelEnableArgs& args, CommandContext& context) {
  return send_request(context, C{C::RelayTunnelEnable{args.enabled}});
}

}  // namespace korvel::app::handlers
