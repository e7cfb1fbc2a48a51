#pragma once

// What the service bodies read of a registered service's command line, the same on every system:
// each body splits the line as its system does (a unit's ExecStart, the service manager's command
// line) into words as paths of its own system, and this reads them.

#include <filesystem>
#include <vector>

#include "platform/service.h"

namespace korvel::platform::detail {

// The program (the first word) and the settings (the word after "--config", where a later word
// is "--config") of a service started with `words`; nothing for no words.
void fill_from_command_words(ServiceInfo& info, const std::vector<std::filesystem::path>& words);

}  // namespace korvel::platform::detail
