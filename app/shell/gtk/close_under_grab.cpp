/*
 * Takes the place of GDK's single event handler while it lives, so every event passes through
 * on_event first.
 */
#include "app/shell/gtk/close_under_grab.h"

namespace korvel::app::gtk_desktop {

CloseUnderGrab::CloseUnderGrab(std::function<bool(GdkWindow*)> close) : close_(std::move(close)) {
  gdk_event_handler_set(&CloseUnderGrab::on_event, this, nullptr);
}

CloseUnderGrab::~CloseUnderGrab() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                        nullptr);
}

void CloseUnderGrab::on_event(GdkEvent* event, gpointer data) {
  auto* self = static_cast<CloseUnderGrab*>(data);
  // close_ is asked only about a delete under a grab; when it returns false, the event still
  // reaches the toolkit.
  if (event->type == GDK_DELETE && gtk_grab_get_current() && self->close_(event->any.window)) {
    return;
  }
  gtk_main_do_event(event);
}

}  // namespace korvel::app::gtk_desktop
