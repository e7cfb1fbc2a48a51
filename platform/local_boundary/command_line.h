#pragma once

// A child's words as one command line, for a system that hands a program one line and leaves
// its splitting to the program (Windows): quoted so that a program splitting it by the rules of
// Microsoft's C runtime (and CommandLineToArgvW) gets each word back as it was given, whatever
// it holds (spaces, quotes, backslashes, characters beyond ASCII). Written here, on text alone,
// so that the rules are checked on every system.

#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::platform::local_boundary {

// One word as the runtime's rules take it back: as it is when it holds no space, tab, newline
// or quote and is not empty; else in quotes, each quote escaped by a backslash and the
// backslashes before a quote (or before the closing quote) doubled.
std::string quoted_argument(std::string_view word);

// The line a child is started with: its program's word first (which the runtime takes up to
// the next quote, with no escapes, so it is refused when it holds a quote), then each argument
// quoted. A word holding a NUL, which no line can carry, is refused too. Errors name the word.
Result<std::string> command_line_of(std::string_view program,
                                    const std::vector<std::string>& arguments);

}  // namespace korvel::platform::local_boundary
