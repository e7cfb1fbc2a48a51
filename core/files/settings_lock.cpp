// The settings lock's wait and words, on each system's body's one try of the lock.

#include "core/files/settings_lock.h"

#include <algorithm>

#include "core/files/path_text.h"
#include "core/files/store_place.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

std::string lock_context(const std::filesystem::path& folder) {
  return "locking " + path_utf8(folder / kSettingsLockName);
}

}  // namespace

Error settings_lock_failed(const std::filesystem::path& folder, std::string cause) {
  return Error{lock_context(folder), std::move(cause)};
}

Error settings_lock_kept(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
  return Error{lock_context(folder),
               "another program kept it for " +
                   std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s"};
}

Result<std::optional<SettingsLock>> try_lock_settings_folder(const std::filesystem::path& folder) {
  // The walk comes first: nothing is made, and no lock file opened, where it refuses the way. Its
  // refusal names the folder it stopped at in its own words, as the folder's making always did.
  auto reached = open_store_folder(folder, StoreTrust::owner_only, StoreFolderMissing::made);
  if (!reached) return reached.error();
  if (!*reached) return settings_lock_failed(folder, "its folder is not there");
  auto held = detail::try_lock_beneath(**reached);
  if (!held) return settings_lock_failed(folder, held.error().full_text());
  return held;
}

Result<SettingsLock> lock_settings_folder(const std::filesystem::path& folder, LockPause pause) {
  const std::chrono::milliseconds wait = kSettingsLockWait;
  // Polled rather than blocking, so that a holder that never lets go costs a bounded wait. The
  // pause doubles up to a tenth of a second, so that many waiters behind one holder cost few
  // wake-ups and a short hold still costs a short wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds next_pause{5};
  for (;;) {
    KORVEL_ASSIGN_OR_RETURN(std::optional<SettingsLock> held, try_lock_settings_folder(folder));
    if (held) return std::move(*held);
    if (std::chrono::steady_clock::now() >= deadline) return settings_lock_kept(folder, wait);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    KORVEL_TRY(pause(std::min(next_pause, left)));
    next_pause = std::min(next_pause * 2, std::chrono::milliseconds(100));
  }
}

}  // namespace korvel::files
