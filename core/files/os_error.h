#pragma once

#include <string>

#include "core/files/handle.h"

namespace korvel::files {

// The text of an operating-system error number, e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);

}  // namespace korvel::files
