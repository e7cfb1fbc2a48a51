#pragma once

// Text that crosses the program's edge in bulk: standard input taken as a whole text, and content
// from a node (file contents, diffs, logs) passed on to standard output.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "core/text/utf8.h"

namespace korvel::commands {

// Standard input read to its end as a text. More than `limit` bytes, a failed read (the system's
// reason) or input that is not UTF-8 ("stream did not contain valid UTF-8") is an error.
Result<Utf8Text> read_utf8_input(std::istream& in, std::size_t limit);

// Content from a node written byte for byte into a pipe or file, and with its control characters
// made visible on a terminal, where they could move the cursor or rewrite the title.
void write_node_content(std::ostream& out, bool out_is_terminal, std::string_view content);

}  // namespace korvel::commands
