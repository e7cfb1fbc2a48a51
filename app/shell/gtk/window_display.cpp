#include "app/shell/gtk/window_display.h"

#include <cstdlib>
#include <string>

#include "core/result/result_try.h"

namespace korvel::app {

Result<platform::ReachedDisplay> settle_window_display() {
  ::unsetenv("GDK_BACKEND");
  const platform::DisplayNames names = platform::display_names_now();
  // The engine's sockets and sandbox folders go to the runtime folder when one is named (the
  // cache folder when none is): one another account could reach is refused before any use.
  if (names.runtime_folder) {
    if (auto usable = platform::check_window_runtime_folder(*names.runtime_folder); !usable) {
      return Error(usable.error().full_text() +
                   "; the web engine keeps its sockets and sandbox folders there, so no window is "
                   "opened (name a runtime folder of this account's own in XDG_RUNTIME_DIR, or "
                   "start with --headless)");
    }
  }
  KORVEL_ASSIGN_OR_RETURN(auto display, platform::reach_window_display(names));
  if (display.kind == platform::DisplayKind::x11 && names.wayland) ::unsetenv("WAYLAND_DISPLAY");
  return display;
}

}  // namespace korvel::app
