#include "app/update/manifest_download.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

#include "app/log/app_log.h"
#include "app/update/update_folder.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/path_text.h"
#include "core/files/store.h"
#include "core/files/store_list.h"
#include "core/received_file.h"
#include "core/result/result_try.h"
#include "release/remote_update.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

// One download into the update folder at a time; a second call then finds the first one's file.
std::mutex& update_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<release::VerifiedManifest> fetch(const std::string& manifest_url,
                                        const std::optional<std::string>& token,
                                        const http::TransferStop& stop,
                                        http::HttpClientWithAuth* client_out) {
  auto client = http::build_http_client(
      token ? std::optional<std::string_view>(*token) : std::nullopt, true, stop);
  if (!client) {
    return make_error(fmt::format("build http client failed: {}", client.error().full_text()));
  }
  auto manifest = release::fetch_verified_manifest(*client, manifest_url);
  if (!manifest) {
    return make_error(fmt::format("manifest fetch failed: {}", manifest.error().full_text()));
  }
  *client_out = std::move(*client);
  return manifest;
}

Status<> download_into(const http::HttpClientWithAuth& client, const std::string& manifest_url,
                       const release::VerifiedArtifact& verified, const fs::path& folder,
                       const fs::path& final_path, const ManifestProgressSink& progress,
                       AppLog& log) {
  const std::string& name = verified.artifact.filename;
  if (name.find_first_of("/:\\") != std::string::npos || fs::path(name).filename() != name) {
    return make_error(
        fmt::format("rejecting artifact filename that is not a plain file name: {}", name));
  }
  if (auto made = files::Folder::open(folder, files::uses::kUpdateDownloadFolderMade); !made) {
    return make_error(
        fmt::format("create_dir_all {}: {}", files::path_utf8(folder), made.error().full_text()));
  }
  auto file = ReceivedFile::create(final_path);
  if (!file) return make_error(file.error().message);
  log.log(LogLevel::info, "korvel_app_lib::update", "downloading verified release artifact",
          {{"filename", name}});
  std::optional<Error> write_failure;
  auto done = release::download_verified_artifact(
      client, manifest_url, verified,
      [&](std::string_view chunk) {
        if (write_failure) return;
        if (auto written = file->append(chunk); !written) {
          write_failure = Error{fmt::format("writing {}: {}", files::path_utf8(file->path()),
                                            written.error().message)};
        }
      },
      [&](std::uint64_t offset, std::uint64_t total) {
        if (progress) progress(name, offset, total);
      });
  if (!done) return std::move(done).error();
  if (write_failure) return std::move(*write_failure);
  auto placed = file->commit(verified.artifact.size, verified.artifact.sha256);
  if (!placed) return make_error(placed.error().message);
  if (placed->kind != ReceivedFile::Commit::Kind::moved) {
    return make_error(fmt::format("the file written for {} is not the one received", name));
  }
  return Unit{};
}

}  // namespace

Result<ManifestSummary> check_remote_manifest(const std::string& manifest_url,
                                              const std::optional<std::string>& token,
                                              const http::TransferStop& stop) {
  http::HttpClientWithAuth client;
  KORVEL_ASSIGN_OR_RETURN(auto manifest, fetch(manifest_url, token, stop, &client));
  return ManifestSummary{manifest.version, manifest.build_date, manifest.artifacts.size()};
}

Result<StagedUpdate> update_app_from_url(const std::string& manifest_url,
                                         const std::optional<std::string>& token,
                                         const ManifestProgressSink& progress, AppLog& log,
                                         const http::TransferStop& stop) {
  const std::string platform = app_platform();
  http::HttpClientWithAuth client;
  KORVEL_ASSIGN_OR_RETURN(auto manifest, fetch(manifest_url, token, stop, &client));
  const release::VerifiedArtifact* entry =
      release::find_artifact(manifest, release::ArtifactKind::app_installer, platform);
  if (!entry) {
    return make_error(fmt::format("remote manifest (v{}) has no {} artifact for platform {}",
                                  manifest.version, "app_installer", platform));
  }
  proto::ClientArtifactInfo info = client_artifact_from_remote(entry->artifact);
  KORVEL_ASSIGN_OR_RETURN(auto verified, verify_client_artifact(info));
  verified.artifact.url = entry->artifact.url;
  KORVEL_ASSIGN_OR_RETURN(auto folder, update_download_dir());
  std::lock_guard lock(update_mutex());
  KORVEL_ASSIGN_OR_RETURN(auto final_path, artifact_file_path(folder, info.filename));
  if (check_staged_artifact(final_path, info.sha256, info.size)) {
    return StagedUpdate{std::move(info), files::path_utf8(final_path)};
  }
  auto done = download_into(client, manifest_url, verified, folder, final_path, progress, log);
  if (!done) return make_error(fmt::format("download failed: {}", done.error().full_text()));
  return StagedUpdate{std::move(info), files::path_utf8(final_path)};
}

}  // namespace korvel::app
