#pragma once

// Text from outside the program (a node's messages, names, versions) made harmless to print as a
// message on a terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {

// The text with every control character except line feed and tab written as a visible escape:
// C0 controls and DEL as "\x1b", C1 controls (U+0080 to U+009F) as "\u{9b}", so that no escape
// sequence in it (a title change, a cursor move, a terminal query) reaches the terminal. Bytes
// that are not UTF-8 are written as "\xNN" too, since a terminal may read a lone 0x9b as a control.
std::string terminal_safe_text(std::string_view text);

// How much of a text from outside one line of a message or a log shows.
inline constexpr std::size_t kOneLineBytes = 1024;

// For a text from outside that goes into one line of a message or a log: terminal_safe_text with
// line feeds and tabs as escapes too, so it cannot pose as further lines, and at most `max_bytes`
// of what it shows, escapes counted (cut between characters), then "... ({size} bytes)" with the
// whole text's size when it was longer. A text this has cut already is kept as it is.
std::string one_line_text(std::string_view text, std::size_t max_bytes = kOneLineBytes);

// For a text the user is asked to approve, such as a script: terminal_safe_text, and also the
// invisible format characters that can make text read otherwise than it runs (bidirectional
// overrides and isolates, zero-width spaces and joiners, the byte order mark) as "\u{202e}".
std::string visible_control_text(std::string_view text);

}  // namespace korvel
