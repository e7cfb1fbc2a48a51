#include "app/shell/gtk/display_loss.h"

// Before the X library's header, whose macros (Status, Bool) would rename the names of ours.
#include "app/shell/window_shell.h"

#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <wayland-client-core.h>

#include <atomic>
#include <cstdlib>

namespace korvel::app::gtk_desktop {
namespace {

// The X library's handler takes no data of its caller's: the watch it reaches is the one held.
std::atomic<DisplayLossWatch*> held_watch{nullptr};
std::atomic<bool> ending{false};

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> lost) : lost_(std::move(lost)) {
  held_watch.store(this);
  replaced_ = XSetIOErrorHandler(&DisplayLossWatch::on_loss);
  // The toolkit's Wayland backend ends the program at once when its connection breaks, as it
  // next reads from it: the connection's hang-up is seen first, by a source checked before the
  // toolkit's (a higher priority), whose end then runs as the X library's handler would.
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
    wayland_watch_ = g_unix_fd_add_full(
        G_PRIORITY_HIGH, wl_display_get_fd(gdk_wayland_display_get_wl_display(display)),
        static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
        [](int, GIOCondition, gpointer) -> gboolean {
          on_loss(nullptr);
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  }
}

DisplayLossWatch::~DisplayLossWatch() {
  if (wayland_watch_ != 0) g_source_remove(wayland_watch_);
  XSetIOErrorHandler(replaced_);
  held_watch.store(nullptr);
}

int DisplayLossWatch::on_loss(Display*) {
  DisplayLossWatch* watch = held_watch.load();
  if (!watch || ending.exchange(true)) std::_Exit(kDisplayLostStatus);
  watch->lost_();
  // Not exit(): the toolkit's and the engine's own ends would ask the display that is gone.
  std::_Exit(kDisplayLostStatus);
}

}  // namespace korvel::app::gtk_desktop
