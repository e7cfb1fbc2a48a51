#pragma once

// What the install's summary tells the user to type to reach the node it installed: "korvel ls"
// when a command that names no node goes there, else a command that names the node, and what
// would take `korvel ls` elsewhere (a variable of the environment, or the profile it uses).

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::install {

// The summary's lines after "Connect with:", each ending in a newline, for the node that listens
// on `host` (as a command dials it) and `port`.
std::string connect_lines(std::string_view host, std::uint16_t port);

}  // namespace korvel::install
