#include "app/state/store_locks.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "app/stores/store_folder.h"
#include "app/waits/task_wait.h"

namespace korvel::app {
namespace {

constexpr auto kKeyringDeadline = std::chrono::seconds(5);
// Two keyring calls (the key looked up, a new one kept) and the file's read and write.
constexpr auto kCloudAccountTurnWait = std::chrono::seconds(20);
constexpr auto kFirstLockPause = std::chrono::milliseconds(5);
constexpr auto kLongestLockPause = std::chrono::milliseconds(100);

}  // namespace

StoreLocks::StoreLocks()
    : cloud_account_keyring_(platform::session_keyring(
          std::chrono::duration_cast<std::chrono::milliseconds>(kKeyringDeadline))) {}

Result<CloudAccountTurn> StoreLocks::take_cloud_account_turn(
    WaitScope& scope, const std::filesystem::path& account_file) {
  const TaskClock::time_point deadline = TaskClock::now() + kCloudAccountTurnWait;
  auto waited_too_long = [&]() -> Error {
    if (auto ended = scope.end_text()) return Error{*ended};
    return Error{"the cloud account file is in use by another command; this one waited " +
                 std::to_string(kCloudAccountTurnWait.count()) + " s: try it again"};
  };
  auto turn = cloud_account_turns_.take(deadline, scope);
  if (!turn) return waited_too_long();
  // In this process's turn, a lock found held is another program's (or one of this program's
  // other stores' brief changes): tried again after each pause until the turn's deadline.
  const std::filesystem::path folder = store_folder_of(account_file);
  TaskClock::duration pause = kFirstLockPause;
  for (;;) {
    auto held = files::try_lock_settings_folder(folder);
    if (!held) return std::move(held.error());
    if (*held) return CloudAccountTurn{std::move(*turn), std::move(**held)};
    const TaskClock::time_point now = TaskClock::now();
    if (now >= deadline || !pause_in(scope, std::min<TaskClock::duration>(pause, deadline - now)))
      return waited_too_long();
    pause = std::min<TaskClock::duration>(pause * 2, kLongestLockPause);
  }
}

}  // namespace korvel::app
