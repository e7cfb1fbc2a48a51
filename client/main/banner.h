#pragma once

// The line that tells the user which node a command reached.

#include <iosfwd>
#include <optional>
#include <string>

namespace korvel::entry {

// On standard error, after the node accepted the token. Nothing when the node did not report both
// its version and its platform. With an address (the node was picked from --nodes) the line
// starts with a carriage return, so it overwrites whatever progress text stands on the line.
void print_connected_banner(const std::optional<std::string>& version,
                            const std::optional<std::string>& platform,
                            const std::optional<std::string>& address, std::ostream& err);

}  // namespace korvel::entry
