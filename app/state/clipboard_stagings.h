#pragma once

// The clipboard files this run staged, each in a folder of its own, held to a bound: past
// kMostHeld stagings or kMostHeldBytes the oldest are removed first (the page uploads a staged
// file right after its staging, so the newest are the ones still wanted), and the run's end
// removes what is left. The folders of runs that ended without removing theirs (killed) go at the
// next staging of any run (app/commands/clipboard_staging.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <vector>

namespace korvel {
class NamedPathCalls;
}

namespace korvel::app {

class ClipboardStagings {
 public:
  static constexpr std::size_t kMostHeld = 64;
  static constexpr std::uint64_t kMostHeldBytes = std::uint64_t{256} << 20;

  // Records the folder of a staging just made, with its file's size; answers the folders the
  // bound now puts out, oldest first, never the one just made.
  std::vector<std::filesystem::path> add(std::filesystem::path folder, std::uint64_t bytes);
  // Every folder still held, oldest first; the record is left empty.
  std::vector<std::filesystem::path> take_all();

 private:
  struct Held {
    std::filesystem::path folder;
    std::uint64_t bytes = 0;
  };
  std::mutex lock_;
  std::deque<Held> held_;
  std::uint64_t held_bytes_ = 0;
};

// Removes each staging's folder with its file. Errors are not kept: a folder that cannot go is
// left to the sweep of a later run.
void remove_staging_folders(const std::vector<std::filesystem::path>& folders);

// The run's end: this run's stagings removed in a call on a named path, waited for until `limit`
// (the staging folder may lie on a file system that stopped answering; the end does not wait on
// it past that).
void remove_stagings_at_end(ClipboardStagings& stagings, NamedPathCalls& calls,
                            std::chrono::milliseconds limit);

}  // namespace korvel::app
