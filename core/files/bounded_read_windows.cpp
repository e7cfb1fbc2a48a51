#include "core/files/bounded_read.h"

#include <windows.h>

#include "core/files/file_status_windows.h"
#include "core/files/handle_windows.h"

namespace korvel::files {

// A pipe is opened without waiting: an open of a pipe's name that no server offers fails at once
// on Windows. A folder is opened too (backup semantics), to be told apart from a file that cannot
// be read.
Result<std::optional<UniqueFd>, SystemError> detail::open_to_read_bounded(
    const std::filesystem::path& path, bool follow) {
  const DWORD no_link = follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  UniqueFd handle = own_win_handle(::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | no_link, nullptr));
  if (!handle.valid()) {
    const SystemError error = last_system_error();
    if (error.value() == ERROR_FILE_NOT_FOUND || error.value() == ERROR_PATH_NOT_FOUND) {
      return std::optional<UniqueFd>();
    }
    return error;
  }
  if (!follow) {
    // The point itself was opened: a link there is not gone through.
    auto status = status_of_handle(win_handle_of(handle));
    if (status && status->kind == FileKind::link) {
      return system_error_of(SystemCondition::link_loop);
    }
  }
  return std::optional<UniqueFd>(std::move(handle));
}

Result<std::size_t, SystemError> detail::read_on(NativeHandle file, std::span<char> into) {
  DWORD count = 0;
  if (!::ReadFile(win_handle_of(file), into.data(), static_cast<DWORD>(into.size()), &count,
                  nullptr)) {
    const SystemError error = last_system_error();
    if (error.value() == ERROR_HANDLE_EOF) return std::size_t{0};
    return error;
  }
  return static_cast<std::size_t>(count);
}

// Opened again beneath the file's own handle with no name, the same file whatever its name now
// leads to, with the right to set its list; the owner-only list set on it, none inherited.
SystemError detail::make_owner_only(NativeHandle file) {
  detail::Beneath how;
  how.access = WRITE_DAC | READ_CONTROL;
  how.options = FILE_NON_DIRECTORY_FILE;
  auto setting = detail::open_beneath(win_handle_of(file), L"", how);
  if (!setting) return setting.error();
  const detail::MadeSecurity security(detail::MadeAccess::owner_only);
  if (security.list() == nullptr) return system_error_of_code(ERROR_INVALID_SECURITY_DESCR);
  return detail::set_protected_list(win_handle_of(*setting), security.list());
}

}  // namespace korvel::files
