#pragma once

// Names the command line recognises in what agents send. (Session modes are shown by
// commands::session_mode_display_name.)

#include <string_view>

namespace korvel::commands {

// Whether an agent-CLI tool call goes to the factory-share tools: the five names, compared whole
// and with case.
bool is_factory_share_tool(std::string_view name);

}  // namespace korvel::commands
