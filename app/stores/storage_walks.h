#pragma once

// The walks that measure the application's storage folders (get_client_storage_info). A folder
// may lie on a network mount whose server went away, where a walk never comes back: each walk
// runs in a call on a named path, and one walk at a time is under way, whose answer every caller
// that asks meanwhile shares. So callers in any number hold one of the calls on named paths, and
// leave the others' places free, also while that walk is stuck; each caller waits for the answer
// with its own deadline. A walk that never found a place by its time to start is left, and the
// next caller starts a fresh one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/result/result.h"
#include "core/threads/named_path_calls.h"

namespace korvel::app {

class StorageWalks {
 public:
  using Clock = NamedPathCalls::Clock;
  // The bytes below each folder, in the order of the folders walked.
  using Answered = std::function<void(Result<std::vector<std::uint64_t>>)>;

  StorageWalks();

  // Calls `answered`, on any thread and maybe past `deadline` (it then goes nowhere), with the
  // bytes below each of `folders` (folder_used_bytes, `max_entries` at most a folder): the walk
  // of the same folders under way, or one started through `calls` that must start by `deadline`.
  // Answers whether the walk has begun, for a caller whose deadline passed first.
  std::shared_ptr<const std::atomic<bool>> join(NamedPathCalls& calls,
                                                std::vector<std::filesystem::path> folders,
                                                std::size_t max_entries, Clock::time_point deadline,
                                                Answered answered);

 private:
  struct Walk;
  struct Shared;
  // Shared with the walk under way, which may outlive this.
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvel::app
