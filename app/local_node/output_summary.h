#pragma once

#include <string>
#include <string_view>

namespace korvel::app {

// The last three non-blank lines of a program's output on one line, joined by blanks and trimmed:
// the excerpt shown after a failed run. Invalid UTF-8 becomes U+FFFD.
std::string last_output_lines(std::string_view output);

}  // namespace korvel::app
