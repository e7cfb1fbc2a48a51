#include "core/files/settings_lock.h"

#include "core/files/file_status_windows.h"
#include "core/files/native_access.h"

namespace korvel::files {

Result<std::optional<SettingsLock>> detail::try_lock_beneath(const Folder& folder) {
  // Made the owner's alone, as the stores beside it are: what the folder would pass on may let
  // others in. Opened beneath the folder the walk checked; a reparse point at the name is opened
  // as itself, and no lock is taken through it.
  const MadeSecurity security(MadeAccess::owner_only);
  if (!security.made(MadeAccess::owner_only)) return make_error("its access could not be set");
  Beneath how;
  how.access = GENERIC_READ | GENERIC_WRITE;
  how.disposition = FILE_OPEN_IF;
  how.options = FILE_NON_DIRECTORY_FILE;
  how.security = security.descriptor();
  const auto name = wide_of(kSettingsLockName).value_or(std::wstring());
  auto fd = open_beneath(win_handle_of(NativeAccess::handle(folder)), name, how);
  if (!fd) return make_error(os_error_text(fd.error()));
  auto status = status_of_handle(win_handle_of(*fd));
  if (!status) return std::move(status).error();
  if (status->kind != FileKind::regular) {
    return make_error(std::string("it is ") + std::string(file_kind_words(status->kind)));
  }
  OVERLAPPED whole{};
  if (::LockFileEx(win_handle_of(*fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &whole)) {
    return std::optional<SettingsLock>(SettingsLock(std::move(*fd)));
  }
  const SystemError error = last_system_error();
  if (error.value() == ERROR_LOCK_VIOLATION || error.value() == ERROR_IO_PENDING) {
    return std::optional<SettingsLock>();
  }
  return make_error(os_error_text(error));
}

}  // namespace korvel::files
