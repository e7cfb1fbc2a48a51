#pragma once

// The application's own link scheme ("korvel:..."): registering this program as its handler for
// the current user (a desktop entry under $XDG_DATA_HOME/applications and the default handler in
// $XDG_CONFIG_HOME/mimeapps.list, as `xdg-mime default` records it), and finding such links among
// a start's arguments.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

inline constexpr std::string_view kLinkScheme = "korvel";

// The desktop entry's file name.
std::string link_handler_entry_name();

// Writes the desktop entry that opens `program` with the link, and makes it the scheme's default
// handler, keeping every other line of mimeapps.list.
Status<> register_link_scheme(const std::filesystem::path& program,
                              const std::filesystem::path& data_home,
                              const std::filesystem::path& config_home);

// mimeapps.list with the scheme's default handler set to `entry` (pure, for the file above).
std::string with_default_handler(std::string_view mimeapps, std::string_view entry);

// The arguments that are links of the scheme, in order.
std::vector<std::string> links_in(const std::vector<std::string>& args);

// Registers this program for the current user at start. A failure is the caller's to tell (a
// folder of another account's is refused in words), never a reason for the program not to start.
Status<> register_link_scheme_for_this_program();

}  // namespace korvel::app
