#pragma once

// The console questions of the installer, the preflight and the doctors.

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/result/result.h"
#include "core/text/terminal_text.h"

namespace korvel::scope {
class EchoOff;
}  // namespace korvel::scope

namespace korvel::install {

struct ConsoleIo {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Standard input is a terminal: secret answers are then read with echo off.
  bool in_is_terminal = false;
};

// Writes the prompt, reads one line, trims it. End of input gives "".
Result<std::string> prompt_line(ConsoleIo& io, std::string_view prompt);
// As prompt_line, with echo off on a terminal; the line break the user typed is echoed after.
// When the echo comes back, what was typed and not read is dropped: an answer typed ahead for a
// later question is typed again once that question shows.
Result<std::string> prompt_secret(ConsoleIo& io, std::string_view prompt);
// As prompt_secret, keeping the blanks the user typed; only the line end is removed.
Result<std::string> prompt_secret_untrimmed(ConsoleIo& io, std::string_view prompt);
// As prompt_secret_untrimmed, the echo kept off by `held` (made active on a terminal), which
// spans several secret questions: what is typed ahead for the next of them is read, and what is
// left is dropped when `held` gives the echo back.
Result<std::string> prompt_secret_untrimmed(ConsoleIo& io, std::string_view prompt,
                                            const scope::EchoOff& held);
Result<std::string> prompt_with_default(ConsoleIo& io, std::string_view prompt,
                                        std::string_view fallback);
// "y"/"yes" true, "n"/"no" false, anything else the default. The question asks for an approval,
// so it is shown as approval_text makes it.
Result<bool> prompt_yes_no(ConsoleIo& io, const ApprovalText& prompt, bool fallback);

}  // namespace korvel::install
