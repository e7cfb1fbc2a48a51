#include "core/files/file_status_windows.h"
#include "core/files/folder_lock.h"
#include "core/files/native_access.h"

namespace korvel::files {

Result<std::optional<FolderLock>> try_lock_folder(Folder folder) {
  // A file of the folder's own, opened beneath its handle and shared with no one: another
  // holder's open fails with a sharing violation, which is the lock kept.
  const detail::MadeSecurity security(detail::MadeAccess::owner_only);
  detail::Beneath how;
  how.access = GENERIC_READ | GENERIC_WRITE;
  how.share = 0;
  how.disposition = FILE_OPEN_IF;
  how.options = FILE_NON_DIRECTORY_FILE;
  how.security = security.descriptor();
  const auto name = wide_of(kFolderLockFileName).value_or(std::wstring());
  auto held = detail::open_beneath(win_handle_of(NativeAccess::handle(folder)), name, how);
  if (!held) {
    if (held.error().value() == ERROR_SHARING_VIOLATION) return std::optional<FolderLock>();
    return make_error(os_error_text(held.error()));
  }
  auto status = detail::status_of_handle(win_handle_of(*held));
  if (!status) return std::move(status).error();
  if (status->kind != FileKind::regular) {
    return make_error(std::string(kFolderLockFileName) + " is " +
                      std::string(file_kind_words(status->kind)));
  }
  return std::optional<FolderLock>(FolderLock(std::move(folder), std::move(*held)));
}

}  // namespace korvel::files
