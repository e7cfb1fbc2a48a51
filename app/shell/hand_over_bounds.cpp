/*
 * Holds a hand-over's arguments and its line's size to the header's bounds and gives the first
 * bound passed as an error with both numbers.
 */
#include "app/shell/hand_over_bounds.h"

#include <fmt/format.h>

#include <string_view>

#include "app/shell/deep_link.h"

namespace korvel::app {

Status<> check_hand_over_fits(const std::vector<std::string>& args) {
  const std::string prefix = std::string(kLinkScheme) + ":";
  std::size_t links = 0;
  std::size_t shell_opens = 0;
  for (const std::string& arg : args) {
    if (arg == "--shell-open") ++shell_opens;
    // The bare scheme and its colon, with nothing after them, count as no link and are held to no
    // length.
    if (arg.size() <= prefix.size() || !arg.starts_with(prefix)) continue;
    if (arg.size() > kMaxLinkBytes) {
      return Error{fmt::format("it carries a link of {} bytes, and a link is at most {} bytes",
                               arg.size(), kMaxLinkBytes)};
    }
    ++links;
  }
  // A count equal to the bound passes: 64 links go through and 65 are refused. Links are counted
  // as written, so the same link given twice counts as two.
  if (links > kMaxHandedLinks) {
    return Error{fmt::format("it carries {} links, and a start hands over at most {}", links,
                             kMaxHandedLinks)};
  }
  if (shell_opens > kMaxHandedShellOpens) {
    return Error{
        fmt::format("it carries {} \"--shell-open\" requests, and a start hands over at most {}",
                    shell_opens, kMaxHandedShellOpens)};
  }
  return Unit{};
}

Status<> check_hand_over_line_fits(std::size_t line_bytes) {
  if (line_bytes <= kMaxHandOverLine) return Unit{};
  return Error{fmt::format(
      "its arguments and working folder come to {} bytes, and a hand-over is at most {} bytes",
      line_bytes, kMaxHandOverLine)};
}

}  // namespace korvel::app
