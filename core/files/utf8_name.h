#pragma once

// Paths handed back to be used again: a path in an answer that the front end opens, reveals or
// uploads from, a folder the programs save into and name. JSON text carries only UTF-8, so a path
// that is not UTF-8 would come back naming another file; it is refused in words instead.

#include <filesystem>

#include "core/result/result.h"

namespace korvel::files {

// Nothing when the path is UTF-8; otherwise the error "{path} is not a UTF-8 name; rename it",
// the path shown with U+FFFD for its bytes that are not UTF-8.
Status<> check_utf8_name(const std::filesystem::path& path);

}  // namespace korvel::files
