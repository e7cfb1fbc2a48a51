#pragma once

// The root of the shell's plugin commands: every group's rows, one declaration file a group of
// plugins (generated beside the plugins).

#include <span>
#include <vector>

#include "app/api/command_table.h"

namespace korvel::desktop {

std::vector<std::span<const CommandRow>> plugin_family_command_rows();

}  // namespace korvel::desktop
