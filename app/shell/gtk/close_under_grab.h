#pragma once

// The window manager's close of a window, whatever grab the toolkit holds. While a grab is held (a
// menu shown: a page's list of options, the application's own popup menu) the toolkit drops the
// close request of every window outside the grab, so the main window could not be closed until
// the menu went. The requests are seen here, as the toolkit's events are handed out: under a grab
// one is handed to the shell's own close; with none, and every other event, goes on to the
// toolkit. One watch at a time, on the window's thread; its end gives the events back to the
// toolkit alone.

#include <gtk/gtk.h>

#include <functional>

namespace korvel::app::gtk_desktop {

class CloseUnderGrab {
 public:
  // `close` is asked to close the top-level window of `window` and says whether it was one of
  // the shell's (and is closed); one it does not know goes on to the toolkit.
  explicit CloseUnderGrab(std::function<bool(GdkWindow* window)> close);
  ~CloseUnderGrab();
  CloseUnderGrab(const CloseUnderGrab&) = delete;
  CloseUnderGrab& operator=(const CloseUnderGrab&) = delete;

 private:
  static void on_event(GdkEvent* event, gpointer data);
  std::function<bool(GdkWindow*)> close_;
};

}  // namespace korvel::app::gtk_desktop
