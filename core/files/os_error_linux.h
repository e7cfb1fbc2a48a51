#pragma once

// The doors' errors as Linux gives them, for the bodies alone: an error number read from errno.

#include <cerrno>
#include <string>

#include "core/files/os_error.h"

namespace korvel::files {

// The system error of an error number.
inline SystemError system_error_of_number(int number) {
  return SystemError(number, std::system_category());
}
// The system error the last failed call left in errno.
inline SystemError last_system_error() {
  return system_error_of_number(errno);
}

// The text of an error number, e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

}  // namespace korvel::files
