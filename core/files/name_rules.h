#pragma once

// What each system takes as the name of an entry in a folder. Each rule answers why a text is no
// such name, in words for a refusal, and nothing when it is one. The rules are plain functions so
// that each is tested on any machine; which of them a name is held to is the body's choice of the
// system the program runs on (`system_name_refusal`).

#include <optional>
#include <string>
#include <string_view>

namespace korvel::files {

// Linux: empty, "." or "..", or a text that holds "/", "\" or NUL. ("\" is no separator there,
// but a name that holds one would be another path on the other system.)
std::optional<std::string> linux_name_refusal(std::string_view text);

// Windows: the Linux rule, and a text that holds ":" (a stream of a file), one of <>"|?* or a
// control character, that ends in a dot or a space (which the system drops), or whose part before
// its first dot, spaces at its end left out, is a device's name in any case: CON, PRN, AUX, NUL,
// COM1 to COM9 and LPT1 to LPT9 (the digits ¹, ² and ³ too), so "nul.txt" and "Com1 .log" among
// them.
std::optional<std::string> windows_name_refusal(std::string_view text);

// The rule of the system the program runs on: the Linux rule here.
std::optional<std::string> system_name_refusal(std::string_view text);

}  // namespace korvel::files
