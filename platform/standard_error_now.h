#pragma once

// A last line on standard error, written only if it is taken at once: a reader that does not read
// (a full pipe) holds nothing here, which an end past its deadline relies on.

#include <string_view>

namespace korvel::platform {

// Writes `line` if standard error takes it now without waiting, else nothing; a line below a
// pipe's atomic size (512 bytes) is taken whole or not at all.
void write_standard_error_now(std::string_view line);

}  // namespace korvel::platform
