#pragma once

#include <string>
#include <string_view>

namespace korvel::app {

// The last three non-blank lines of a program's output on one line, joined by blanks and trimmed:
// the excerpt shown after a failed run. Invalid UTF-8 becomes U+FFFD.
std::string last_output_lines(std::string_view output);

// What a command-line program of this product said of its failure, from its error output: the
// lines from its last "Error: " (or "error: ") line on, its error with the whole chain of causes,
// else its last three non-blank lines, on one line as last_output_lines joins them; then as one
// line of a message shows a text from outside (its controls escaped, at most kOneLineBytes shown).
// "no error output" when it wrote nothing.
std::string failure_words(std::string_view err);

}  // namespace korvel::app
