#pragma once

// The toolkit's own connection to its X display, for the program to check where it leads: the
// program's check reads a display's name without resolving a host's name, which only the toolkit
// does (WindowShellHost::accepts_x_connection).

#include <optional>

namespace korvel::app::gtk_desktop {

// The descriptor of the toolkit's open X display; none on Wayland.
std::optional<int> toolkit_x_connection();

}  // namespace korvel::app::gtk_desktop
