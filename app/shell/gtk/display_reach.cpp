/*
 * Splits a display name into its parts, derives the socket file from the number, and words a
 * refusal when a local display lacks that file. The file lookup is passed in, so the decision can
 * be made without the disk; the last function supplies DISPLAY and the real lookup. A name that
 * does not parse, or is not local, brings no refusal.
 */
#include "app/shell/gtk/display_reach.h"

#include <algorithm>

#include "platform/environment_variables.h"
#include "platform/path_status.h"

namespace korvel::app {

namespace {

// A longer run of digits fails the parse, and so brings no refusal.
constexpr std::size_t kLongestNumber = 9;

bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= kLongestNumber &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<XDisplayName> parse_x_display(std::string_view name) {
  std::string_view protocol;
  if (const auto slash = name.find('/'); slash != std::string_view::npos) {
    // A path before the colon is a socket the name gives itself, not one this check knows.
    if (slash == 0) return std::nullopt;
    protocol = name.substr(0, slash);
    name.remove_prefix(slash + 1);
  }
  // The last colon divides, so a host keeps its own: "[::1]:0" gives host "[::1]" and number "0".
  const auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = name.substr(0, colon);
  std::string_view rest = name.substr(colon + 1);
  // A DECnet name ("host::0") is none of ours.
  if (host.ends_with(':') && !host.starts_with('[')) return std::nullopt;
  std::string_view number = rest.substr(0, rest.find('.'));
  if (!all_digits(number)) return std::nullopt;
  // A dot needs digits after it: "0.1" passes with number "0", while "0." fails.
  if (rest.size() > number.size() && !all_digits(rest.substr(number.size() + 1))) {
    return std::nullopt;
  }
  // Protocol and host must both be local: "unix/:0" is, "tcp/unix:0" and "unix/box:0" are not.
  const bool local_protocol = protocol.empty() || protocol == "unix" || protocol == "local";
  const bool local = local_protocol && (host.empty() || host == "unix");
  return XDisplayName{local, std::string(number)};
}

std::filesystem::path x_display_socket_file(std::string_view number) {
  return std::filesystem::path("/tmp/.X11-unix") / ("X" + std::string(number));
}

std::optional<std::string> unreachable_display_words(
    std::string_view display,
    const std::function<bool(const std::filesystem::path&)>& socket_file_there) {
  const auto name = parse_x_display(display);
  if (!name || !name->local) return std::nullopt;
  const auto socket = x_display_socket_file(name->number);
  if (socket_file_there(socket)) return std::nullopt;
  const std::string shown(display);
  return "the display " + shown + " is an X display on this machine without its socket file " +
         socket.string() + " (its server, if one runs, listens only on its abstract socket); " +
         "the web engine's sandboxed processes reach a display only through its socket file " +
         "or over TCP: start the X server so that it listens on " + socket.string() +
         " (without \"-nolisten unix\"), set DISPLAY to a display it serves over TCP (such as "
         "localhost:" +
         name->number + "), or start with --headless";
}

std::optional<std::string> unreachable_display_words_now() {
  const auto display = platform::environment_value("DISPLAY");
  if (!display) return std::nullopt;
  return unreachable_display_words(*display, [](const std::filesystem::path& socket) {
    // A status with no result counts as a missing file too, and so leads to the refusal.
    const auto status = platform::status_of_path(socket);
    return status && status->has_value();
  });
}

}  // namespace korvel::app
