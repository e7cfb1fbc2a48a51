#include "app/state/store_folder_queue.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/waits/off_worker.h"
#include "core/threads/named_path_calls.h"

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
                                                    TaskClock::duration still) {
  const TaskClock::time_point came = TaskClock::now();
  Line* line = nullptr;
  {
    std::lock_guard guard(mutex_);
    if (closed_) return Error{kClosingMessage};
    line = &lines_[folder];
  }
  const TaskClock::time_point most = came + kMostTurnWait;
  // Still waiting while the line moves: until `still` after this change came or after the last
  // one came back, whichever is later.
  auto until = [&] {
    const TaskClock::time_point moved{TaskClock::duration(line->came_back.load())};
    return std::min(most, std::max(came, moved) + still);
  };
  // A line that stopped moving is a folder that stopped answering; one that moved for the whole
  // of the line's bound is this program's own changes keeping it.
  auto not_moving = [&] {
    if (TaskClock::now() >= most) return earlier_changes_kept(folder, kMostTurnWait);
    return Error{no_answer_text(std::chrono::duration_cast<std::chrono::milliseconds>(still))};
  };
  auto turn = line->turns.take_until(until, scope.waits());
  if (!turn) {
    if (turn.error() == TurnLine::NoTurn::closed) return Error{kClosingMessage};
    return not_moving();
  }
  // Handed on by a change given up while this one waited, with nothing back since: the folder is
  // no more answering for this one.
  const TaskClock::rep gave_up = line->gave_up.load();
  const bool behind_a_stuck_one =
      gave_up >= came.time_since_epoch().count() && line->came_back.load() < gave_up;
  if (behind_a_stuck_one || TaskClock::now() >= until()) return not_moving();
  return StoreFolderTurn(std::make_shared<TurnLine::Turn>(std::move(*turn)), came,
                         &line->kept_since, &line->came_back, &line->gave_up);
}

void StoreFolderQueue::close() {
  std::lock_guard guard(mutex_);
  closed_ = true;
  for (auto& [folder, line] : lines_) line.turns.close();
}

}  // namespace korvel::app
