#pragma once

// Release manifests: their addresses, reading and verifying them record by record against the
// pinned release keys, and downloading an artifact checked against its signed size (while it
// arrives) and SHA-256 (at the end). Nothing here writes to disk; a caller installs only what
// `download_verified_artifact` has accepted.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "release/http/http_client.h"
#include "release/release_keys.h"

namespace korvel::release {

struct ReleaseVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const ReleaseVersion&) const = default;
};

// "X.Y.Z" without leading zeros, each part 1 to 9 digits; nothing else.
Result<ReleaseVersion> parse_release_version(std::string_view text);
Result<std::strong_ordering> compare_release_versions(std::string_view a, std::string_view b);

enum class ArtifactKind { daemon, cli, app_installer, android_apk };
std::string_view artifact_kind_name(ArtifactKind kind);

struct ReleaseSignature {
  std::string key_id;
  std::string sig;
};

struct RemoteArtifact {
  ArtifactKind kind = ArtifactKind::cli;
  std::string platform;
  std::string filename;
  std::string sha256;
  std::uint64_t size = 0;
  std::string url;  // not signed
  std::string build_date;
  std::string version;
  std::vector<ReleaseSignature> signatures;
};

struct VerifiedArtifact {
  RemoteArtifact artifact;
  std::string signed_by;
};

struct RemoteUpdateManifest {
  std::string version;  // as published: never trusted
  std::string build_date;
  std::vector<RemoteArtifact> artifacts;
};

// Only signed data: the version is the greatest artifact version, the build date the greatest.
struct VerifiedManifest {
  std::string version;
  std::string build_date;
  std::vector<VerifiedArtifact> artifacts;
};

inline constexpr std::size_t kManifestBodyLimit = 1048576;
inline constexpr std::uint64_t kDownloadPresize = 67108864;
inline constexpr int kKeptReleases = 10;

// The platform this build installs ("windows-x64"); none where no name is defined.
std::optional<std::string> current_platform();

// Strict JSON of a manifest document; unknown members ignored.
Result<RemoteUpdateManifest> parse_manifest(std::string_view text);

// The key id of the first trusted key whose signature verifies.
Result<std::string> verify_release_signatures(std::string_view message,
                                              const std::vector<ReleaseSignature>& signatures,
                                              const std::vector<PinnedReleaseKey>& trusted);
Result<VerifiedArtifact> verify_artifact(const RemoteArtifact& artifact);
Result<VerifiedManifest> verify_manifest(RemoteUpdateManifest manifest);
const VerifiedArtifact* find_artifact(const VerifiedManifest& manifest, ArtifactKind kind,
                                      std::string_view platform);

std::string manifest_url_from_base(std::string_view base);
std::string versioned_manifest_url(std::string_view base, std::string_view version);
std::optional<std::string> version_from_manifest_url(std::string_view url);
std::string artifact_download_url(std::string_view manifest_url, std::string_view artifact_url);

// Fetched within 20 seconds for the whole request and 1 MiB, then verified. Blocking.
Result<VerifiedManifest> fetch_verified_manifest(const http::HttpClientWithAuth& client,
                                                 std::string_view manifest_url);

using DownloadSink = std::function<void(std::string_view chunk)>;
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t expected)>;

// The artifact's bytes, chunk by chunk, to `sink`; nothing past the signed size ever reaches it.
// On failure the sink holds a prefix the caller must drop. Blocking.
Status<> download_verified_artifact(const http::HttpClientWithAuth& client,
                                    std::string_view manifest_url, const VerifiedArtifact& artifact,
                                    const DownloadSink& sink,
                                    const DownloadProgress& progress = {});

// The artifact in memory, its buffer pre-sized to the signed size (at most 64 MiB up front).
Result<std::string> download_verified_artifact_bytes(const http::HttpClientWithAuth& client,
                                                     std::string_view manifest_url,
                                                     const VerifiedArtifact& artifact);

// The background check: the newer command-line release the local node's manifest offers, or none
// whatever goes wrong (a requested `stop` included). Blocking.
std::optional<std::string> check_cli_update_available(std::optional<std::string> manifest_base,
                                                      std::optional<std::string> token,
                                                      std::string_view default_base,
                                                      std::string_view running_version,
                                                      const http::TransferStop& stop);

Status<> ensure_not_older_than_running(std::string_view name, std::string_view candidate,
                                       std::string_view running);

}  // namespace korvel::release
