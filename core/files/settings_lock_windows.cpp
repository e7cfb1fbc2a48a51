#include "core/files/settings_lock.h"

#include "core/files/file_status_windows.h"
#include "core/files/owner_only_file.h"
#include "core/result/result_try.h"

namespace korvel::files {

Result<std::optional<SettingsLock>> try_lock_settings_folder(const std::filesystem::path& folder) {
  const std::filesystem::path lock_path = folder / kSettingsLockName;
  KORVEL_TRY(create_parent_folders(lock_path));
  // Made the owner's alone, as the stores beside it are: what the folder would pass on may let
  // others in.
  const detail::MadeSecurity security(detail::MadeAccess::owner_only);
  if (!security.made(detail::MadeAccess::owner_only)) {
    return settings_lock_failed(folder, "its access could not be set");
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor(), FALSE};
  UniqueFd fd = own_win_handle(
      ::CreateFileW(lock_path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!fd.valid()) return settings_lock_failed(folder, os_error_text(last_system_error()));
  // A reparse point at the name is opened as itself: no lock is taken through it.
  auto status = detail::status_of_handle(win_handle_of(fd));
  if (!status) return settings_lock_failed(folder, status.error().message);
  if (status->kind != FileKind::regular) {
    return settings_lock_failed(folder,
                                std::string("it is ") + std::string(file_kind_words(status->kind)));
  }
  OVERLAPPED whole{};
  if (::LockFileEx(win_handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &whole)) {
    return std::optional<SettingsLock>(SettingsLock(std::move(fd)));
  }
  const SystemError error = last_system_error();
  if (error.value() == ERROR_LOCK_VIOLATION || error.value() == ERROR_IO_PENDING) {
    return std::optional<SettingsLock>();
  }
  return settings_lock_failed(folder, os_error_text(error));
}

}  // namespace korvel::files
