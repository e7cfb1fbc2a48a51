/*
 * Makes one non-blocking try at the lock file, creating it when missing. The descriptor is opened,
 * checked and locked, then handed to the SettingsLock, whose life is the lock's. Every other
 * return closes it.
 */
#include "core/files/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/file_status_linux.h"
#include "core/files/handle_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"
#include "core/files/store.h"

namespace korvel::files {

Result<std::optional<SettingsLock>> detail::try_lock_beneath(const Folder& folder) {
  // Beneath the folder the walk checked, never through a link at the name.
  UniqueFd fd = files::own_fd(::openat(fd_of(NativeAccess::handle(folder)), kSettingsLockName,
                                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return make_error(os_error_text(errno));
  struct stat info;
  if (::fstat(fd_of(fd), &info) != 0) return make_error(os_error_text(errno));
  // Checked on the open descriptor, so the file checked is the very one locked below.
  if (!S_ISREG(info.st_mode)) {
    return make_error(std::string("it is ") +
                      std::string(file_kind_words(detail::status_of(info).kind)));
  }
  for (;;) {
    if (::flock(fd_of(fd), LOCK_EX | LOCK_NB) == 0) {
      return std::optional<SettingsLock>(SettingsLock(std::move(fd)));
    }
    // A signal broke the call off, which says nothing about the lock.
    if (errno == EINTR) continue;
    // Another holder has it: an empty answer, not an error, so lock_settings_folder can pause and
    // try again.
    if (errno == EWOULDBLOCK) return std::optional<SettingsLock>();
    return make_error(os_error_text(errno));
  }
}

}  // namespace korvel::files
