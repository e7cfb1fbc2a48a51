#pragma once

// Every command of the front end, over all families, and the shell's plugin commands ("plugin:"
// keys): what the dispatcher finds a command in.

#include <span>
#include <string_view>
#include <vector>

#include "app/api/command_table.h"
#include "app/shell/plugins/plugin_families.h"

namespace korvel::desktop {

// Every family's rows, one family a declaration file (generated).
std::vector<std::span<const CommandRow>> family_command_rows();
// All rows of the application's own commands, ordered by name length, then by name.
std::span<const CommandRow> all_command_rows();
// All plugin commands, ordered the same way.
std::span<const CommandRow> all_plugin_command_rows();
// The command of that exact name in any family or plugin; none for any other text.
const CommandRow* find_any_command(std::string_view name);

}  // namespace korvel::desktop
