#include <sys/file.h>

#include <cerrno>

#include "core/files/folder_lock.h"
#include "core/files/handle_linux.h"
#include "core/files/native_access.h"
#include "core/files/os_error_linux.h"

namespace korvel::files {

Result<std::optional<FolderLock>> try_lock_folder(Folder folder) {
  while (::flock(fd_of(NativeAccess::handle(folder)), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FolderLock>();
    return make_error(os_error_text(errno));
  }
  // The lock rides the folder's own descriptor: nothing else holds it.
  return std::optional<FolderLock>(FolderLock(std::move(folder), UniqueFd()));
}

}  // namespace korvel::files
