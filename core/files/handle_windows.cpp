/*
 * Closes an owned HANDLE at most once, giving GetLastError's code on failure.
 */
#include "core/files/handle_windows.h"

namespace korvel::files {

std::error_code UniqueFd::close() {
  if (!handle_.valid()) return {};
  // Released first: even a failed close is not repeated.
  if (::CloseHandle(win_handle_of(release()))) return {};
  return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

}  // namespace korvel::files
