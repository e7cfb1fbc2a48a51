#pragma once

// The application's installer taken from a signed release manifest at any address (https, or
// plain http on this machine), checked against this application and streamed into the update
// folder.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result/result.h"
#include "protocol/updates.h"
#include "release/http/transfer_stop.h"

namespace korvel::app {

class AppLog;

struct ManifestSummary {
  std::string version;
  std::string build_date;
  std::uint64_t artifact_count = 0;
};

struct StagedUpdate {
  proto::ClientArtifactInfo artifact;
  std::string path;
};

using ManifestProgressSink =
    std::function<void(const std::string& filename, std::uint64_t offset, std::uint64_t total)>;

// Blocking, until done or `stop` is requested; errors are the front end's texts.
Result<ManifestSummary> check_remote_manifest(const std::string& manifest_url,
                                              const std::optional<std::string>& token,
                                              const http::TransferStop& stop);
Result<StagedUpdate> update_app_from_url(const std::string& manifest_url,
                                         const std::optional<std::string>& token,
                                         const ManifestProgressSink& progress, AppLog& log,
                                         const http::TransferStop& stop);

}  // namespace korvel::app
