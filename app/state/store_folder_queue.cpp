#include "app/state/store_folder_queue.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/waits/off_worker.h"
#include "core/result/result_try.h"

namespace korvel::app {
namespace {

// How long a change waits for the changes of this program before it.
constexpr std::chrono::seconds kMostTurnWait{300};
constexpr std::chrono::milliseconds kFirstPause{5};
constexpr std::chrono::milliseconds kLongestPause{100};

Error earlier_changes_kept(const std::filesystem::path& folder) {
  return Error{
      "locking " + (folder / files::kSettingsLockName).string(),
      "this program's earlier changes kept it for " + std::to_string(kMostTurnWait.count()) + " s"};
}

}  // namespace

Result<StoreFolderLock> StoreFolderQueue::lock(WaitingCommandScope& scope,
                                               const std::filesystem::path& folder) {
  const TaskClock::time_point came = TaskClock::now();
  Line* line = nullptr;
  {
    std::lock_guard guard(mutex_);
    if (closed_) return Error{kClosingMessage};
    line = &lines_[folder];
  }
  auto turn = line->turns.take(came + kMostTurnWait, scope.waits());
  if (!turn) {
    if (turn.error() == TurnLine::NoTurn::closed) return Error{kClosingMessage};
    return earlier_changes_kept(folder);
  }
  // Its turn: no change of this program holds the lock, so a lock found held is another
  // program's. It is tried again after each pause (doubling up to a tenth of a second) until that
  // program has kept it for the whole of this change's wait.
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    KORVEL_ASSIGN_OR_RETURN(std::optional<files::SettingsLock> held,
                            files::try_lock_settings_folder(folder));
    if (held) {
      line->kept_since.reset();
      return StoreFolderLock(std::move(*held), std::make_shared<TurnLine::Turn>(std::move(*turn)));
    }
    const TaskClock::time_point now = TaskClock::now();
    if (!line->kept_since) line->kept_since = now;
    // Kept since before this change came, the lock has been another program's for all its wait.
    const TaskClock::time_point give_up =
        std::max(came, *line->kept_since) + files::kSettingsLockWait;
    if (now >= give_up) {
      return files::settings_lock_kept(folder, std::chrono::milliseconds(files::kSettingsLockWait));
    }
    if (!line->turns.pause_until(std::min(now + pause, give_up), scope.waits()))
      return Error{kClosingMessage};
    pause = std::min(pause * 2, kLongestPause);
  }
}

void StoreFolderQueue::close() {
  std::lock_guard guard(mutex_);
  closed_ = true;
  for (auto& [folder, line] : lines_) line.turns.close();
}

}  // namespace korvel::app
