/*
 * Prints the connection line to the given stream, or nothing at all when the version or the
 * platform is absent.
 */
#include "client/app/banner.h"

#include <fmt/format.h>

#include <ostream>

namespace korvel::app {

void print_connected_banner(const std::optional<std::string>& version,
                            const std::optional<std::string>& platform,
                            const std::optional<std::string>& address, std::ostream& err) {
  if (!version || !platform) return;
  if (address) {
    // The carriage return goes back to column 0, so this text overwrites what stands on the
    // current terminal line.
    err << fmt::format("\rConnected to {} - korveld v{} ({})\n", *address, *version, *platform);
  } else {
    err << fmt::format("Connected to korveld v{} ({})\n", *version, *platform);
  }
}

}  // namespace korvel::app
