#include "app/state/store_locks.h"

#include <chrono>
#include <string>

namespace korvel::app {
namespace {

constexpr auto kKeyringDeadline = std::chrono::seconds(5);
// Two keyring calls (the key looked up, a new one kept) and the file's read and write.
constexpr auto kCloudAccountTurnWait = std::chrono::seconds(20);

}  // namespace

StoreLocks::StoreLocks()
    : cloud_account_keyring_(platform::session_keyring(
          std::chrono::duration_cast<std::chrono::milliseconds>(kKeyringDeadline))) {}

Result<TurnLine::Turn> StoreLocks::take_cloud_account_turn(WaitScope& scope) {
  auto turn = cloud_account_turns_.take(TaskClock::now() + kCloudAccountTurnWait, scope);
  if (turn) return std::move(*turn);
  if (auto ended = scope.end_text()) return Error{*ended};
  return Error{"the cloud account file is in use by another command; this one waited " +
               std::to_string(kCloudAccountTurnWait.count()) + " s: try it again"};
}

}  // namespace korvel::app
