#include "app/stores/store_folder.h"

#include <algorithm>

#include "core/files/store_place.h"

namespace korvel::app {
namespace {

constexpr std::chrono::milliseconds kFirstPause{5};
constexpr std::chrono::milliseconds kLongestPause{100};

}  // namespace

bool ChangeGivenUp::give_up() {
  {
    std::lock_guard lock(mutex_);
    if (working_) return false;
    given_up_ = true;
  }
  woken_.notify_all();
  return true;
}

bool ChangeGivenUp::start_work() {
  std::lock_guard lock(mutex_);
  working_ = !given_up_;
  return working_;
}

bool ChangeGivenUp::pause(TaskClock::duration pause) {
  std::unique_lock lock(mutex_);
  return !woken_.wait_until(
      lock, TaskClock::now() + pause, [&] { return given_up_; }, nullptr);
}

std::filesystem::path store_folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

StoreFolderLockFound lock_store_folder(const std::filesystem::path& file,
                                       TaskClock::time_point came,
                                       std::optional<TaskClock::time_point> kept_since,
                                       ChangeGivenUp& given_up) {
  if (auto refused = files::refuse_other_place(file); !refused) {
    return {std::move(refused).error(), kept_since};
  }
  const std::filesystem::path folder = store_folder_of(file);
  // The walk of the stores' reads and saves (store_place.h): a link of the user's own is followed.
  if (auto made = files::open_store_folder(folder, files::StoreTrust::owner_only,
                                           files::StoreFolderMissing::made);
      !made) {
    return {std::move(made).error(), kept_since};
  }
  // In its turn no change of this program holds the lock, so a lock found held is another
  // program's.
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    auto held = files::try_lock_settings_folder(folder);
    if (!held) return {std::move(held.error()), kept_since};
    if (*held) return {std::move(**held), std::nullopt};
    const TaskClock::time_point now = TaskClock::now();
    if (!kept_since) kept_since = now;
    // Kept since before this change came, the lock has been another program's for all its wait.
    const TaskClock::time_point give_up = std::max(came, *kept_since) + files::kSettingsLockWait;
    if (now >= give_up) {
      return {
          files::settings_lock_kept(folder, std::chrono::milliseconds(files::kSettingsLockWait)),
          kept_since};
    }
    // On the change's own thread, which nobody waits on past its deadline.
    if (!given_up.pause(std::min<TaskClock::duration>(pause, give_up - now))) {
      return {Error{"the change was given up"}, kept_since};
    }
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace korvel::app
