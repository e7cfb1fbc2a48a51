#pragma once

// The system's errors on Windows, for the bodies of the doors alone: a Windows error code (what
// GetLastError and WSAGetLastError give) held with the system's category, whose words are the
// system's message for it.

#include <windows.h>

#include <string>
#include <system_error>

#include "core/files/os_error.h"

namespace korvel::files {

inline SystemError system_error_of_windows_code(DWORD code) {
  return SystemError(static_cast<int>(code), std::system_category());
}
inline SystemError last_windows_error() {
  return system_error_of_windows_code(::GetLastError());
}
// The system's words for a Windows error code.
inline std::string windows_error_text(DWORD code) {
  return os_error_text(system_error_of_windows_code(code));
}

}  // namespace korvel::files
