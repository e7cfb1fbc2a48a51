#pragma once

// The desktop application's own update: which signed artifacts it accepts, the per-user folder
// where downloads land ("updates" in the cache folder), the rule that turns a signed file name
// into a path there, the check of a file already in it, and the removal of stale downloads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "core/secure_random.h"
#include "protocol/updates.h"
#include "release/remote_update.h"

namespace korvel::app {

class AppLog;

// The platform this application installs for: the build's own name.
std::string app_platform();

// The signature, kind ("app_installer"), platform and version checks, in that order; the
// error is the front end's text.
Result<release::VerifiedArtifact> verify_client_artifact(const proto::ClientArtifactInfo& info);

// `$XDG_CACHE_HOME/dev.tessim.korvel/updates`; not created.
Result<std::filesystem::path> update_download_dir();

// The folder joined with a plain file name; anything that could name another place is refused.
Result<std::filesystem::path> artifact_file_path(const std::filesystem::path& folder,
                                                 std::string_view filename);

// The path when the file there has exactly the signed size and SHA-256; never an error.
std::optional<std::filesystem::path> check_staged_artifact(const std::filesystem::path& path,
                                                           std::string_view sha256,
                                                           std::uint64_t size);

// Feeds the whole file into `digest`; the number of bytes read.
Result<std::uint64_t> hash_file_into(const std::filesystem::path& path,
                                     crypto::Sha256Stream& digest);

// Removes entries of the update folder last written more than 24 hours ago; only logs, while the
// log is still open (the removal may outlive the program's end).
void prune_stale_update_downloads(const std::weak_ptr<AppLog>& log);

// The front end's kind of a release kind; none for a daemon.
std::optional<proto::ClientArtifactKind> client_artifact_kind(release::ArtifactKind kind);

// The manifest record turned into the form the front end holds (no url).
proto::ClientArtifactInfo client_artifact_from_remote(const release::RemoteArtifact& artifact);

}  // namespace korvel::app
