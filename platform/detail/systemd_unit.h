#pragma once

// The systemd unit a service's definition is registered as on Linux, produced and read as text.
// Every path or name put into the unit is quoted for systemd's syntax; text with control
// characters is refused, so a newline in a path can never add a directive of its own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"
#include "platform/service.h"

namespace korvel::platform {

// One word of a command line: in double quotes, with "\" and "\"" escaped and the specifier and
// variable signs doubled ("%%", "$$"), so systemd passes it on exactly as given.
Result<std::string> systemd_quote_word(std::string_view word);

// A plain setting value (a description): "%" doubled; a value ending in "\" is refused because
// systemd would join the next line to it.
Result<std::string> systemd_plain_value(std::string_view value);

// The unit file text: a user's unit is wanted by default.target, the machine's by
// multi-user.target.
Result<std::string> render_unit(const ServiceDefinition& service);

// The unit texts this program has written for `service`, this release's first: each release's
// lines with the service's description and with each of `earlier_descriptions` (before a stop
// ended the main process alone, the units had no KillMode line). A text equal to none of them
// is one this program never wrote.
Result<std::vector<std::string>> unit_forms(const ServiceDefinition& service,
                                            const std::vector<std::string>& earlier_descriptions);

// The words of an ExecStart value as systemd reads them: blanks separate words, double quotes
// group them, "\" escapes the next character, "%%" and "$$" stand for "%" and "$".
Result<std::vector<std::string>> split_exec_start(std::string_view value);

// The value of the first "KEY=" line of the unit text (any section), none when absent.
std::optional<std::string> unit_setting(std::string_view unit_text, std::string_view key);

}  // namespace korvel::platform
