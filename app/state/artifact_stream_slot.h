#pragma once

// The one client artifact download that the application waits for a node to stream.

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/secure_random.h"
#include "release/remote_update.h"

namespace korvel::app {

struct PendingArtifactDownload {
  release::VerifiedArtifact verified;
  crypto::Sha256Stream digest;
  std::uint64_t received = 0;
};

struct ArtifactStreamSlot {
  std::mutex lock;
  std::optional<PendingArtifactDownload> pending;
};

}  // namespace korvel::app
