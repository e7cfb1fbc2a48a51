#pragma once

#include <string>
#include <system_error>

#include "core/files/handle.h"

namespace korvel::files {

// The text of an operating-system error number, e.g. "Permission denied (os error 13)".
std::string os_error_text(int error_number);
// The same of an error the standard library reports, in its category's words.
std::string os_error_text(const std::error_code& error);

}  // namespace korvel::files
