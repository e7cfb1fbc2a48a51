#include "core/files/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"
#include "core/files/owner_only_file.h"
#include "core/result/result_try.h"

namespace korvel::files {

namespace {

std::string lock_context(const std::filesystem::path& folder) {
  return "locking " + (folder / kSettingsLockName).string();
}

}  // namespace

Result<std::optional<SettingsLock>> try_lock_settings_folder(const std::filesystem::path& folder) {
  const std::filesystem::path lock_path = folder / kSettingsLockName;
  KORVEL_TRY(create_parent_folders(lock_path));
  UniqueFd fd =
      files::own_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return Error{lock_context(folder), os_error_text(errno)};
  for (;;) {
    if (::flock(fd_of(fd), LOCK_EX | LOCK_NB) == 0) {
      return std::optional<SettingsLock>(SettingsLock(std::move(fd)));
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<SettingsLock>();
    return Error{lock_context(folder), os_error_text(errno)};
  }
}

Error settings_lock_kept(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
  return Error{lock_context(folder),
               "another program kept it for " +
                   std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count()) + " s"};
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
