// The application's own update: the installer staged in the update folder, its download from a
// node on this machine or streamed over the node connection, and applying it: checked again, then
// on Windows handed to the helper that installs it once the application has ended; a system that
// runs no installer leaves it in place.

#include <fmt/format.h>

#include "app/api/gen/node_events.h"
#include "app/commands/gen/client_update_commands.h"
#include "app/log/app_log.h"
#include "app/shell/shell.h"
#include "app/update/apply_update.h"
#include "app/update/node_download.h"
#include "app/update/stream_download.h"
#include "app/update/update_folder.h"
#include "app/waits/off_worker.h"
#include "core/files/path_text.h"
#include "platform/application_installer.h"
#include "protocol/json/text_writer.h"

namespace korvel::app::handlers {

Answer run(const desktop::StagedArtifactPathArgs& args, CommandContext&,
           const ClientUpdateOwners&) {
  auto verified = verify_client_artifact(args.artifact);
  if (!verified) return Answer::error(verified.error().full_text());
  auto folder = update_download_dir();
  if (!folder) return Answer::error(folder.error().full_text());
  auto path = artifact_file_path(*folder, verified->artifact.filename);
  if (!path) return Answer::error(path.error().full_text());
  auto staged = check_staged_artifact(*path, verified->artifact.sha256, verified->artifact.size);
  return staged ? Answer::json_text(json::quoted(files::path_utf8(*staged))) : Answer::null();
}

// The current connection's address, token and route, and for a plain one the base address of
// the HTTP download; null without a connection.
Answer run(const desktop::GetActiveConnectionInfoArgs&, CommandContext&,
           const ClientUpdateOwners& owners) {
  const std::optional<ConnectionFacts> connection = owners.connection.facts();
  if (!connection) return Answer::null();
  const ConnectionFacts& c = *connection;
  const std::string http_base =
      c.route == "plain" ? json::quoted("http://" + c.address) : std::string("null");
  return Answer::json_text(fmt::format(R"({{"address":{},"token":{},"route":{},"http_base":{}}})",
                                       json::quoted(c.address), json::quoted(c.token),
                                       json::quoted(c.route), http_base));
}

Answer run(const desktop::DownloadClientArtifactHttpArgs& args, WaitingCommand& context,
           const ClientUpdateOwners& owners) {
  Shell& shell = context.shell;
  auto progress = [&shell](std::uint64_t offset, std::uint64_t total) {
    shell.emit(node_events::client_artifact_progress, "*",
               fmt::format("{{\"offset\":{},\"total_size\":{}}}", offset, total));
  };
  auto path =
      off_worker(context.scope, owners.http_services.updates, [&](const http::TransferStop& stop) {
        return download_from_local_node({args.base_url, args.token, args.artifact}, progress,
                                        context.log, stop);
      });
  if (!path) return Answer::error(path.error().full_text());
  return Answer::json_text(json::quoted(*path));
}

Answer run(const desktop::ApplyClientUpdateArgs& args, WaitingCommand& context,
           const ClientUpdateOwners& owners) {
  auto verified = verify_client_artifact(args.artifact);
  if (!verified) return Answer::error(verified.error().full_text());
  const release::RemoteArtifact& artifact = verified->artifact;
  auto folder = update_download_dir();
  if (!folder) return Answer::error(folder.error().full_text());
  auto path = artifact_file_path(*folder, artifact.filename);
  if (!path) return Answer::error(path.error().full_text());
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec) || ec) {
    return Answer::error(
        fmt::format("artifact not found at {} - download it again", path->string()));
  }
  if (!check_staged_artifact(*path, artifact.sha256, artifact.size)) {
    return Answer::error(
        fmt::format("Update rejected: {} does not match its signed SHA-256 - download it again",
                    artifact.filename));
  }
  context.log.log(
      LogLevel::info, "korvel_app_lib::update", "installing a verified update",
      {{"path", path->string()}, {"version", artifact.version}, {"key_id", verified->signed_by}});
  if (!platform::runs_application_installers()) {
    // The installer is a Windows program: on this system it stays staged and is not started.
    context.log.log(LogLevel::info, "korvel_app_lib::update",
                    "the verified installer stays staged: this build does not run installers",
                    {{"path", path->string()}});
    return Answer::null();
  }
  if (auto started = start_update_helper(*path, context.log); !started) {
    return Answer::error(started.error().full_text());
  }
  // The helper waits for the application to be gone before the installer runs.
  owners.program_end.end_after(std::chrono::milliseconds(500));
  return Answer::null();
}

Answer run(const desktop::RequestClientArtifactListArgs&, WaitingCommand& context,
           const ClientUpdateOwners& owners) {
  auto sent = owners.connection.send(
      context.scope,
      write_client_message_json(proto::ClientMessage{proto::ClientMessage::ListClientArtifacts{}}));
  if (!sent) return Answer::error(sent.error().message);
  return Answer::null();
}

Answer run(const desktop::DownloadClientArtifactWsArgs& args, WaitingCommand& context,
           const ClientUpdateOwners& owners) {
  auto started = start_artifact_stream(context.scope, owners.artifact_stream, owners.connection,
                                       args.artifact);
  if (!started) return Answer::error(started.error().full_text());
  return Answer::null();
}

}  // namespace korvel::app::handlers
