#pragma once

// A Windows command line split into its words as Microsoft's C runtime splits a program's own
// (the rules since 2008, which CommandLineToArgvW follows too): text alone, on every system.

#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// The program's word first: it ends at the first blank outside quotes, and its quotes are taken
// out, its backslashes kept as they are. In the words after it, spaces and tabs outside quotes end
// a word; 2n backslashes before a quote give n and the quote opens or closes quotes; 2n+1 give n
// and a quote; a quote inside quotes that a quote follows gives a quote; other backslashes are
// kept. An empty line has no words; one that starts with a blank, an empty program's word.
std::vector<std::string> command_line_words(std::string_view line);

}  // namespace korvel::platform
