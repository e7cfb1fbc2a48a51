#include "core/files/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/handle_linux.h"
#include "core/files/os_error_linux.h"
#include "core/files/owner_only_file.h"
#include "core/result/result_try.h"

namespace korvel::files {

Result<std::optional<SettingsLock>> try_lock_settings_folder(const std::filesystem::path& folder) {
  const std::filesystem::path lock_path = folder / kSettingsLockName;
  KORVEL_TRY(create_parent_folders(lock_path));
  UniqueFd fd =
      files::own_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return settings_lock_failed(folder, os_error_text(errno));
  for (;;) {
    if (::flock(fd_of(fd), LOCK_EX | LOCK_NB) == 0) {
      return std::optional<SettingsLock>(SettingsLock(std::move(fd)));
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<SettingsLock>();
    return settings_lock_failed(folder, os_error_text(errno));
  }
}

}  // namespace korvel::files
