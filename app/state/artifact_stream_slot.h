#pragma once

// The one client artifact download that the application waits for a node to stream.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/received_file.h"
#include "release/remote_update.h"

namespace korvel::app {

struct PendingArtifactDownload {
  release::VerifiedArtifact verified;
  // The download's own partial file, from its first chunk on; it goes with the download unless
  // it took the final name.
  std::shared_ptr<ReceivedFile> file;
  std::uint64_t received = 0;
  // The connection the download was asked on: only its chunks and errors answer it, and it ends
  // with that connection.
  std::uint64_t generation = 0;
};

class ArtifactStreamSlot {
 public:
  // Runs `change` on the awaited download (none while none is awaited) with every other change
  // held off.
  template <class Change>
  decltype(auto) change(Change&& change) {
    std::lock_guard lock(lock_);
    return std::forward<Change>(change)(pending_);
  }

 private:
  std::mutex lock_;
  std::optional<PendingArtifactDownload> pending_;
};

}  // namespace korvel::app
