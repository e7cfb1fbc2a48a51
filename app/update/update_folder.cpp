/*
 * Decides which signed artifact this application may install and manages the folder its downloads
 * land in. verify_client_artifact turns the front end's record back into the release form and
 * checks it, while client_artifact_from_remote goes the other way. artifact_file_path gives a file
 * its place in the folder from update_download_dir, check_staged_artifact tells whether a complete
 * copy is already at a path, and prune_stale_update_downloads clears old entries. Nothing is kept
 * between calls.
 */
#include "app/update/update_folder.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <vector>

#include "app/log/app_log.h"
#include "app/paths/folders.h"
#include "core/build_info.h"
#include "core/files/file_uses.h"
#include "core/files/folder.h"
#include "core/files/folder_removal.h"
#include "core/files/open_file.h"
#include "core/files/path_name.h"
#include "core/files/path_text.h"
#include "core/result/result_try.h"
#include "platform/user_folders.h"
#include "protocol/json/text_writer.h"

namespace korvel::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLogTarget = "korvel_app_lib::update";
// Entries whose last write is older than this are removed by the pruning below.
constexpr auto kStaleAge = std::chrono::hours(24);

release::ArtifactKind remote_kind(proto::ClientArtifactKind kind) {
  switch (kind) {
    case proto::ClientArtifactKind::Cli:
      return release::ArtifactKind::cli;
    case proto::ClientArtifactKind::AppInstaller:
      return release::ArtifactKind::app_installer;
    case proto::ClientArtifactKind::AndroidApk:
      return release::ArtifactKind::android_apk;
  }
  // Reached only by a value outside the enumerators; it becomes cli, a kind verify_client_artifact
  // refuses.
  return release::ArtifactKind::cli;
}

// Gives the text in JSON string form, so that unusual characters in a refused file name show in
// the error message.
std::string quoted(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

}  // namespace

std::string app_platform() {
  // A build whose platform the release code does not recognise counts as windows-x64, and updates
  // are then compared with that name.
  return release::current_platform().value_or("windows-x64");
}

std::optional<proto::ClientArtifactKind> client_artifact_kind(release::ArtifactKind kind) {
  switch (kind) {
    case release::ArtifactKind::app_installer:
      return proto::ClientArtifactKind::AppInstaller;
    case release::ArtifactKind::cli:
      return proto::ClientArtifactKind::Cli;
    case release::ArtifactKind::android_apk:
      return proto::ClientArtifactKind::AndroidApk;
    // A daemon has no counterpart among the client kinds, so the callers must handle an empty
    // result.
    case release::ArtifactKind::daemon:
      break;
  }
  return std::nullopt;
}

proto::ClientArtifactInfo client_artifact_from_remote(const release::RemoteArtifact& artifact) {
  proto::ClientArtifactInfo info;
  // A daemon is never offered to the application: it is refused later.
  info.kind = client_artifact_kind(artifact.kind).value_or(proto::ClientArtifactKind::AppInstaller);
  info.platform = artifact.platform;
  info.version = artifact.version;
  info.sha256 = artifact.sha256;
  info.size = artifact.size;
  info.build_date = artifact.build_date;
  info.filename = artifact.filename;
  // The two signature types have the same parts but are distinct, so each entry is rebuilt.
  for (const auto& signature : artifact.signatures) {
    info.signatures.push_back(proto::ReleaseSignature{signature.key_id, signature.sig});
  }
  return info;
}

Result<release::VerifiedArtifact> verify_client_artifact(const proto::ClientArtifactInfo& info) {
  release::RemoteArtifact artifact;
  artifact.kind = remote_kind(info.kind);
  artifact.platform = info.platform;
  artifact.filename = info.filename;
  artifact.sha256 = info.sha256;
  artifact.size = info.size;
  artifact.build_date = info.build_date;
  artifact.version = info.version;
  for (const auto& signature : info.signatures) {
    artifact.signatures.push_back(release::ReleaseSignature{signature.key_id, signature.sig});
  }
  // The signature comes first, so the kind, platform and version judged below are values that were
  // signed.
  auto verified = release::verify_artifact(artifact);
  if (!verified) {
    return make_error(fmt::format("Update rejected: the release signature does not verify ({})",
                                  verified.error().full_text()));
  }
  const std::string_view kind = release::artifact_kind_name(artifact.kind);
  if (artifact.kind != release::ArtifactKind::app_installer) {
    return make_error(fmt::format("Update rejected: {} is a {} artifact, this app installs {}",
                                  artifact.filename, kind, "app_installer"));
  }
  const std::string platform = app_platform();
  if (artifact.platform != platform) {
    return make_error(fmt::format("Update rejected: {} is built for {}, this app runs as {}",
                                  artifact.filename, artifact.platform, platform));
  }
  KORVEL_ASSIGN_OR_RETURN(
      auto order, release::compare_release_versions(artifact.version, build_info::kVersion));
  // Only an older version is refused: with 1.4.0 running, 1.3.9 is rejected while 1.4.0 itself can
  // be installed again. A version that cannot be compared has already returned its error above.
  if (order == std::strong_ordering::less) {
    return make_error(fmt::format("refusing to install {} v{}: older than the running v{}",
                                  "Korvel", artifact.version, build_info::kVersion));
  }
  return verified;
}

Result<fs::path> update_download_dir() {
  auto cache = shell_folder(ShellFolder::cache);
  if (!cache) {
    return make_error("app_cache_dir: no cache folder: " +
                      platform::user_folder_named_by(platform::UserFolder::cache));
  }
  return *cache / "updates";
}

Result<fs::path> artifact_file_path(const fs::path& folder, std::string_view filename) {
  // The system's own rule of a name within a folder: a name a release names stays one file of
  // the folder on every system.
  const auto name = files::Name::of(filename);
  // The check must come before the join, because joining with an absolute path would discard
  // `folder`, and a name with .. parts could lead out of it.
  if (!name) return make_error(fmt::format("invalid artifact filename: {}", quoted(filename)));
  return folder / files::path_of_utf8(name->text());
}

// Reads through one buffer of fixed size, so memory use does not grow with the file. After an
// error the digest has taken in part of the file and must be discarded; after success the caller
// still has to finish it.
Result<std::uint64_t> hash_file_into(const fs::path& path, crypto::Sha256Stream& digest) {
  auto file = files::open_named_file(path, files::uses::kStagedUpdateRead);
  if (!file) return make_error(fmt::format("open {} failed", files::path_utf8(path)));
  std::vector<char> buffer(files::uses::kStagedUpdateRead.bound);
  std::uint64_t total = 0;
  for (;;) {
    auto got = file->read_at(total, buffer);
    if (!got) return make_error(fmt::format("read {} failed", files::path_utf8(path)));
    // A read of 0 bytes marks the end of the file; an empty file gives a total of 0 and leaves the
    // digest unfed.
    if (*got == 0) break;
    digest.update(std::string_view(buffer.data(), *got));
    total += *got;
  }
  return total;
}

std::optional<fs::path> check_staged_artifact(const fs::path& path, std::string_view sha256,
                                              std::uint64_t size) {
  std::error_code ec;
  // The length is compared first because it costs no reading: a partial or different-sized file is
  // dismissed without hashing. The error_code form reports a missing file without throwing.
  const auto length = fs::file_size(path, ec);
  if (ec || length != size) return std::nullopt;
  crypto::Sha256Stream digest;
  auto read = hash_file_into(path, digest);
  // The bytes actually read are counted again, since the file may have changed after its length
  // was taken.
  if (!read || *read != size) return std::nullopt;
  // Compares text exactly, so `sha256` must be written in the same letter case as finish_hex
  // gives.
  if (digest.finish_hex() != sha256) return std::nullopt;
  return path;
}

// Locks the log anew for each message instead of holding it, so a long removal does not keep the
// log alive; once the log is gone, the work goes on silently.
void prune_stale_update_downloads(const std::weak_ptr<AppLog>& log) {
  auto folder = update_download_dir();
  if (!folder) {
    if (auto open = log.lock())
      open->log(LogLevel::warn, kLogTarget, "cannot resolve the update directory to prune",
                {{"error", folder.error().full_text()}});
    return;
  }
  const auto cutoff =
      static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                              (std::chrono::system_clock::now() - kStaleAge).time_since_epoch())
                              .count());
  std::error_code ec;
  // A folder that does not exist yet is normal before the first download, so this returns without
  // a warning.
  if (!fs::exists(fs::symlink_status(*folder, ec))) return;
  auto updates = files::Folder::open(*folder, files::uses::kUpdateDownloadFolder);
  // An open failure is carried over into `names`, so a single check covers both opening and
  // listing.
  auto names = updates ? updates->list() : Result<std::vector<std::string>>(updates.error());
  if (!names) {
    if (auto open = log.lock())
      open->log(LogLevel::warn, kLogTarget, "cannot list the update directory",
                {{"error", names.error().full_text()}, {"dir", folder->string()}});
    return;
  }
  for (const std::string& text : *names) {
    auto name = files::Name::of(text);
    if (!name) continue;
    // The entry's own time, a link's included, never its target's.
    auto info = updates->status_of(*name);
    // An entry that cannot be examined or has vanished since the listing is skipped, and the rest
    // are still handled.
    if (!info || !*info) continue;
    // The division drops the fraction of a second: with a cutoff of 1000, an entry written at
    // 999.9 counts as 999 and goes, while one written at 1000.0 stays.
    if ((*info)->modified_ns / 1'000'000'000 >= cutoff) continue;
    const fs::path path = *folder / text;
    // A folder must be removed with its contents; any other entry is removed by its name through
    // the folder already open.
    auto removed = (*info)->kind == files::FileKind::folder
                       ? files::remove_folder_and_files(path, files::uses::kUpdateDownloadFolder)
                       : updates->remove(*name);
    // One failed removal is only logged, and the loop goes on to the next entry.
    if (!removed) {
      if (auto open = log.lock())
        open->log(LogLevel::warn, kLogTarget, "failed to remove a stale update download",
                  {{"error", removed.error().full_text()}, {"path", files::path_utf8(path)}});
    } else {
      if (auto open = log.lock())
        open->log(LogLevel::info, kLogTarget, "removed a stale update download",
                  {{"path", files::path_utf8(path)}});
    }
  }
}

}  // namespace korvel::app
