#pragma once

// The doors' errors as Windows gives them, for the bodies alone: a system error code read from
// GetLastError, or an NTSTATUS turned into one.

#include <windows.h>
#include <winternl.h>

#include <string>

#include "core/files/os_error.h"

namespace korvel::files {

// The system error of a Windows system error code.
inline SystemError system_error_of_code(DWORD code) {
  return SystemError(static_cast<int>(code), std::system_category());
}
// The system error the last failed call left.
inline SystemError last_system_error() {
  return system_error_of_code(::GetLastError());
}
// The system error an NT call's status means (RtlNtStatusToDosError).
inline SystemError system_error_of_status(NTSTATUS status) {
  return system_error_of_code(::RtlNtStatusToDosError(status));
}

// The text of a system error code, e.g. "Access is denied. (os error 5)".
inline std::string os_error_text(DWORD code) {
  return os_error_text(system_error_of_code(code));
}

}  // namespace korvel::files
