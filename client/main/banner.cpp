#include "client/main/banner.h"

#include <fmt/format.h>

#include <ostream>

#include "core/text/terminal_text.h"

namespace korvel::entry {

void print_connected_banner(const std::optional<std::string>& version,
                            const std::optional<std::string>& platform,
                            const std::optional<std::string>& address, std::ostream& err) {
  if (!version || !platform) return;
  // The version and platform are the node's words: each stays on the banner's line, bounded.
  const std::string safe_version = one_line_text(*version);
  const std::string safe_platform = one_line_text(*platform);
  if (address) {
    err << fmt::format("\rConnected to {} - korveld v{} ({})\n", *address, safe_version,
                       safe_platform);
  } else {
    err << fmt::format("Connected to korveld v{} ({})\n", safe_version, safe_platform);
  }
}

}  // namespace korvel::entry
