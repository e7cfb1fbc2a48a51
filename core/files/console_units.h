#pragma once

// UTF-8 text as the UTF-16 units a console takes (a Windows console is written with
// WriteConsoleW, which no code page narrows), in the pieces a stream writes it: a character cut
// between two pieces is carried to the next, so that it is shown whole.

#include <string>
#include <string_view>

namespace korvel::files {

class ConsoleUnits {
 public:
  // The units of what was carried and `bytes`: each well-formed character as itself (above
  // U+FFFF as a surrogate pair), each ill-formed sequence as one U+FFFD, as utf8_lossy reads it.
  // The start of a character cut off at the end (at most 3 bytes) is kept for the next call.
  std::u16string take(std::string_view bytes);
  // What is carried, as the units it stands for now: U+FFFD for a character that never ended.
  std::u16string finish();

 private:
  std::string carried_;
};

}  // namespace korvel::files
