#pragma once

// The application's own link scheme ("korvel:..."): registering this program as its handler for
// the current user (platform/desktop_registration.h), and finding such links among a start's
// arguments.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result/result.h"

namespace korvel::app {

inline constexpr std::string_view kLinkScheme = "korvel";
// The longest link taken from a start's arguments; a longer one is no link of this program's.
inline constexpr std::size_t kMaxLinkBytes = 8192;

// mimeapps.list with the scheme's default handler set to `entry`.
std::string with_default_handler(std::string_view mimeapps, std::string_view entry);

// The arguments that are links of the scheme, at most kMaxLinkBytes long, in order.
std::vector<std::string> links_in(const std::vector<std::string>& args);

// Registers this program for the current user at start. A failure is the caller's to tell (a
// folder of another account's is refused in words), never a reason for the program not to start.
Status<> register_link_scheme_for_this_program();

}  // namespace korvel::app
