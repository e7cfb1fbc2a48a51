#pragma once

// The bound of a line of the program's own that holds texts from outside (an error's message or
// cause, a log line's message or field). Each text from outside is cut to `kOneLineBytes` where
// it is put in, so a line of the program's own stays within a few kilobytes; a longer one holds a
// text that reached it whole, and is cut as one text from outside.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/text/terminal_text.h"

namespace korvel::entry {

inline constexpr std::size_t kOwnLineBytes = 4 * kOneLineBytes;

// terminal_safe_text of the text, line feeds kept, when that is at most kOwnLineBytes;
// otherwise one_line_text of it.
std::string bounded_report_text(std::string_view text);

// one_line_text of the text with kOwnLineBytes as its bound when it fits in that; otherwise
// one_line_text of it.
std::string bounded_log_text(std::string_view text);

}  // namespace korvel::entry
