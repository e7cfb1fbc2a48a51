#include "app/stores/storage_walks.h"

#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "app/stores/storage_folders.h"

namespace korvel::app {

struct StorageWalks::Walk {
  std::vector<std::filesystem::path> folders;
  std::size_t max_entries = 0;
  Clock::time_point start_by;
  std::atomic<bool> began{false};
  // Guarded by Shared::mutex. Each caller with its deadline: those past theirs are dropped as
  // others join, so a walk that never comes back keeps only the callers still waiting.
  std::vector<std::pair<Clock::time_point, Answered>> waiting;
};

struct StorageWalks::Shared {
  std::mutex mutex;
  std::shared_ptr<Walk> under_way;

  // The callers of `walk`, which is no longer the one joined.
  std::vector<std::pair<Clock::time_point, Answered>> finish(const std::shared_ptr<Walk>& walk) {
    const std::lock_guard lock(mutex);
    if (under_way == walk) under_way.reset();
    return std::exchange(walk->waiting, {});
  }
};

namespace {

Result<std::vector<std::uint64_t>> measure(const std::vector<std::filesystem::path>& folders,
                                           std::size_t max_entries) {
  try {
    std::vector<std::uint64_t> used;
    used.reserve(folders.size());
    for (const std::filesystem::path& folder : folders) {
      used.push_back(folder_used_bytes(folder, max_entries));
    }
    return used;
  } catch (const std::exception& failure) {
    return Error{failure.what()};
  }
}

}  // namespace

StorageWalks::StorageWalks() : shared_(std::make_shared<Shared>()) {}

std::shared_ptr<const std::atomic<bool>> StorageWalks::join(
    NamedPathCalls& calls, std::vector<std::filesystem::path> folders, std::size_t max_entries,
    Clock::time_point deadline, Answered answered) {
  std::shared_ptr<Walk> walk;
  {
    const std::lock_guard lock(shared_->mutex);
    const auto now = Clock::now();
    auto& joined = shared_->under_way;
    if (joined && joined->folders == folders && joined->max_entries == max_entries &&
        (joined->began.load() || now < joined->start_by)) {
      std::erase_if(joined->waiting, [&](const auto& caller) { return caller.first < now; });
      joined->waiting.emplace_back(deadline, std::move(answered));
      return {joined, &joined->began};
    }
    walk = std::make_shared<Walk>();
    walk->folders = std::move(folders);
    walk->max_entries = max_entries;
    walk->start_by = deadline;
    walk->waiting.emplace_back(deadline, std::move(answered));
    joined = walk;
  }
  auto started = calls.start(
      [shared = shared_, walk] {
        // Every caller of a walk that found its place past its time to start has answered.
        if (Clock::now() >= walk->start_by) {
          shared->finish(walk);
          return;
        }
        walk->began.store(true);
        const auto used = measure(walk->folders, walk->max_entries);
        for (auto& caller : shared->finish(walk)) caller.second(used);
      },
      deadline - Clock::now());
  if (!started) {
    for (auto& caller : shared_->finish(walk)) caller.second(started.error());
  }
  return {walk, &walk->began};
}

}  // namespace korvel::app
