#pragma once

namespace korvel::platform {

// A call of the system's that failed, by the system's error number (files::os_error_text names
// it), so that each program says it in its own words.
struct SystemError {
  int number = 0;
};

}  // namespace korvel::platform
