#include "client/update/self_update.h"

#include <fmt/format.h>

#include <ostream>

#include "client/scope/command_ending.h"
#include "client/update/off_loop.h"
#include "core/files/file_uses.h"
#include "core/files/folder_turn.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "release/http/self_replace.h"
#include "release/remote_update.h"

namespace korvel::update {

namespace asio = boost::asio;

namespace {

using release::ArtifactKind;
using release::VerifiedArtifact;
using release::VerifiedManifest;

std::string decision_text(std::strong_ordering order, std::string_view running,
                          std::string_view offered) {
  if (order == std::strong_ordering::greater) {
    return fmt::format("update from v{} to v{}", running, offered);
  }
  if (order == std::strong_ordering::equal) {
    return fmt::format("already on v{}, nothing to do", running);
  }
  return fmt::format("refusing to downgrade from v{} to v{}", running, offered);
}

void print_dry_run(const SelfUpdateRequest& request, const VerifiedManifest& manifest,
                   const VerifiedArtifact& cli, std::strong_ordering order, std::ostream& out) {
  const auto& artifact = cli.artifact;
  const std::size_t count = manifest.artifacts.size();
  out << fmt::format("Manifest:   {} (release v{}, {} artifact{}, all verified)\n",
                     request.manifest_url, manifest.version, count, count == 1 ? "" : "s")
      << fmt::format("CLI:        {} ({}, {} bytes{})\n", artifact.filename, artifact.platform,
                     artifact.size,
                     artifact.build_date.empty() ? "" : ", built " + artifact.build_date)
      << fmt::format("Version:    v{}\n", artifact.version)
      << fmt::format("Signature:  verified, release key {}\n", cli.signed_by)
      << fmt::format("Running:    v{}\n", request.running_version)
      << fmt::format("Decision:   {}\n",
                     decision_text(order, request.running_version, artifact.version))
      << "Dry run: nothing was downloaded or changed.\n";
}

// The command line's client, its transfers ended by `stop`.
Result<http::HttpClientWithAuth> update_client(const SelfUpdateRequest& request,
                                               const http::TransferStop& stop) {
  return http::http_client(
      request.token ? std::optional<std::string_view>(*request.token) : std::nullopt, stop);
}

}  // namespace

asio::awaitable<Result<SelfUpdateOutcome>> run_cli_self_update(const SelfUpdateRequest& request,
                                                               std::ostream& out,
                                                               scope::CommandScope& command_scope) {
  const auto platform = release::current_platform();
  if (!platform) co_return make_error("self-update: this CLI is built for an unsupported platform");
  // Found once, at the start, while the file is still the one this run started from: another
  // update may replace it meanwhile, and what this run then puts in place must answer for that.
  KORVEL_CO_ASSIGN_OR_RETURN(auto target, request.target
                                              ? Result<std::filesystem::path>(*request.target)
                                              : self_replace::running_program_path());
  KORVEL_CO_ASSIGN_OR_RETURN(const auto found_program, self_replace::look_at_program(target));
  out << fmt::format("Fetching update manifest from {}...\n", request.manifest_url) << std::flush;
  // The fetches run off the command's loop, so that its scope ends them: none starts once the
  // output has failed, and a signal stops the one under way. Each holds copies of what it needs:
  // one that outlives the command holds nothing of it.
  if (command_scope.ended()) co_return command_scope.ended_error();
  const auto fetch = start_off_loop<Result<VerifiedManifest>>(
      [request](const http::TransferStop& stop) -> Result<VerifiedManifest> {
        KORVEL_ASSIGN_OR_RETURN(auto client, update_client(request, stop));
        return release::fetch_verified_manifest(client, request.manifest_url);
      });
  KORVEL_CO_ASSIGN_OR_RETURN(auto manifest, co_await await_off_loop(*fetch, command_scope));
  const VerifiedArtifact* cli = release::find_artifact(manifest, ArtifactKind::cli, *platform);
  if (cli == nullptr) {
    co_return make_error(
        fmt::format("the signed manifest (release v{}) has no CLI artifact for platform {}",
                    manifest.version, *platform));
  }
  const auto& artifact = cli->artifact;
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto order, release::compare_release_versions(artifact.version, request.running_version));
  if (request.dry_run) {
    print_dry_run(request, manifest, *cli, order, out);
    co_return SelfUpdateOutcome::dry_run;
  }
  if (order == std::strong_ordering::equal) {
    out << fmt::format("Already on v{} (matches the signed CLI in the remote manifest).\n",
                       request.running_version);
    co_return SelfUpdateOutcome::already_current;
  }
  if (order == std::strong_ordering::less) {
    co_return make_error(fmt::format("refusing to downgrade from v{} to v{}",
                                     request.running_version, artifact.version));
  }
  out << fmt::format("Remote offers v{} ({} bytes, signed by release key {}); current is v{}.\n",
                     artifact.version, artifact.size, cli->signed_by, request.running_version)
      << std::flush;
  if (command_scope.ended()) co_return command_scope.ended_error();
  const auto download = start_off_loop<Result<std::string>>(
      [request, signed_cli = *cli](const http::TransferStop& stop) -> Result<std::string> {
        KORVEL_ASSIGN_OR_RETURN(auto client, update_client(request, stop));
        return release::download_verified_artifact_bytes(client, request.manifest_url, signed_cli);
      });
  auto bytes = co_await await_off_loop(*download, command_scope);
  // A command that ended during the download replaces nothing.
  if (command_scope.ended() || scope::ending_signal()) co_return command_scope.ended_error();
  if (!bytes) {
    co_return with_context(fmt::format("downloading {} from remote manifest", artifact.filename),
                           bytes.error());
  }
  // One update of the program's folder at a time, from the look at the program there to the new
  // one in its place; taken off the loop, which the pauses between its tries would hold.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const auto taking =
      start_off_loop<Result<std::optional<files::FolderLock>>>([folder](const http::TransferStop&) {
        return files::take_folder_turn(files::kUpdateProgramFolder, folder,
                                       files::uses::kOwnProgramFolder, scope::pause_blocking);
      });
  KORVEL_CO_ASSIGN_OR_RETURN(auto turn, co_await await_off_loop(*taking, command_scope));
  if (!turn)
    co_return files::turn_kept(files::kUpdateProgramFolder, files::path_utf8(target), folder);
  // Another run that replaced the program meanwhile is not undone by this one's, older or not.
  KORVEL_CO_TRY(self_replace::check_program_unchanged(target, found_program));
  // Said once the new program is whole on disk beside the old one.
  KORVEL_CO_ASSIGN_OR_RETURN(auto staged, self_replace::stage_program_bytes(*bytes, target));
  out << "Download matches its signed SHA-256 and size.\n" << std::flush;
  // A command that ended at its last words replaces nothing and leaves no staged program.
  if (command_scope.ended()) co_return command_scope.ended_error();
  KORVEL_CO_TRY(self_replace::swap_in_staged_binary(staged.path(), target));
  staged.placed();
  KORVEL_CO_TRY(self_replace::sync_program_folder(target));
  // Nothing is started again: this run ends as the old version, and a command-line program
  // started anew without the user's command would run no command at all.
  out << fmt::format("Installed korvel v{} in place of v{}: the next korvel command runs it.\n",
                     artifact.version, request.running_version)
      << std::flush;
  co_return SelfUpdateOutcome::replaced;
}

}  // namespace korvel::update
