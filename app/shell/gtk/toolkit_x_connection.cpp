/*
 * Reads the file descriptor beneath GDK's default display, answering none unless that is X11.
 */
#include "app/shell/gtk/toolkit_x_connection.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace korvel::app::gtk_desktop {

std::optional<int> toolkit_x_connection() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = gdk_x11_display_get_xdisplay(display);
  if (x == nullptr) return std::nullopt;
  // Xlib still owns this descriptor: closing it would break the toolkit's connection.
  return ConnectionNumber(x);
}

}  // namespace korvel::app::gtk_desktop
