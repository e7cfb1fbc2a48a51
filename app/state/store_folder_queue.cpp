#include "app/state/store_folder_queue.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/waits/off_worker.h"

namespace korvel::app {
namespace {

// How long a change waits for the changes of this program before it.
constexpr std::chrono::seconds kMostTurnWait{300};

Error earlier_changes_kept(const std::filesystem::path& folder, std::chrono::seconds waited) {
  return Error{
      "locking " + (folder / files::kSettingsLockName).string(),
      "this program's earlier changes kept it for " + std::to_string(waited.count()) + " s"};
}

}  // namespace

Result<StoreFolderTurn> StoreFolderQueue::take_turn(WaitingCommandScope& scope,
                                                    const std::filesystem::path& folder,
                                                    TaskClock::time_point deadline) {
  const TaskClock::time_point came = TaskClock::now();
  Line* line = nullptr;
  {
    std::lock_guard guard(mutex_);
    if (closed_) return Error{kClosingMessage};
    line = &lines_[folder];
  }
  const TaskClock::time_point until = std::min(came + kMostTurnWait, deadline);
  auto turn = line->turns.take(until, scope.waits());
  if (!turn) {
    if (turn.error() == TurnLine::NoTurn::closed) return Error{kClosingMessage};
    return earlier_changes_kept(folder, std::chrono::ceil<std::chrono::seconds>(until - came));
  }
  return StoreFolderTurn(std::make_shared<TurnLine::Turn>(std::move(*turn)), came,
                         &line->kept_since);
}

void StoreFolderQueue::close() {
  std::lock_guard guard(mutex_);
  closed_ = true;
  for (auto& [folder, line] : lines_) line.turns.close();
}

}  // namespace korvel::app
