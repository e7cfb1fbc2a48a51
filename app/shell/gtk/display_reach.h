#pragma once

// Whether the web engine's sandboxed processes can reach the X display the window opens on. The
// sandbox gives them the display's socket file (/tmp/.X11-unix/X{n}) and a network of their own:
// a local server reached only through its abstract socket (started with "-nolisten unix", or in
// a container with the host's network and no /tmp/.X11-unix) answers the program but not the
// engine's processes, whose failure the engine ends the whole program for with a signal. A local
// display without its socket file is refused in words before the toolkit and the engine start; a
// TCP display is reached as it is.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::app {

// A display name as an X client reads it ("[protocol/][host]:number[.screen]").
struct XDisplayName {
  bool local = false;  // no host (or "unix"): the server's local sockets
  std::string number;
};
// None for a name that is not of that form (the toolkit's own open then says what it is).
std::optional<XDisplayName> parse_x_display(std::string_view name);

// The socket file of local display `number`.
std::filesystem::path x_display_socket_file(std::string_view number);

// The words that refuse a window on `display` (the DISPLAY the toolkit is to open), when it is a
// local display whose socket file `socket_file_there` does not find; none when the engine can reach
// it.
std::optional<std::string> unreachable_display_words(
    std::string_view display,
    const std::function<bool(const std::filesystem::path&)>& socket_file_there);

// The same for this session's DISPLAY, its socket file looked at now.
std::optional<std::string> unreachable_display_words_now();

}  // namespace korvel::app
