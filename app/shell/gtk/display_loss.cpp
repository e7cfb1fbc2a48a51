#include "app/shell/gtk/display_loss.h"

// Before the X library's header, whose macros (Status, Bool) would rename the names of ours.
#include "app/shell/window_shell.h"
#include "platform/library_socket.h"

#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <wayland-client-core.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace korvel::app::gtk_desktop {
namespace {

// The X library's handler takes no data of its caller's: the watch it reaches is the one held.
std::atomic<DisplayLossWatch*> held_watch{nullptr};
std::atomic<bool> ending{false};

// A source that sees the Wayland connection's hang-up before the toolkit's own source does
// anything with the connection. The toolkit's source flushes what it holds as it is prepared, and
// ends the program at once (status 1) when that write finds the compositor gone; the main loop
// prepares sources by priority and prepares none of a lower one once one is ready, so this
// source, of a higher priority and ready when the connection has hung up, is dispatched first.
struct HangUpSource {
  GSource base;
  GPollFD connection;
};

bool hung_up(GPollFD& connection) {
  GPollFD now{connection.fd, static_cast<gushort>(G_IO_HUP | G_IO_ERR), 0};
  return g_poll(&now, 1, 0) > 0 && (now.revents & (G_IO_HUP | G_IO_ERR)) != 0;
}

gboolean hang_up_prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return hung_up(reinterpret_cast<HangUpSource*>(source)->connection);
}

gboolean hang_up_check(GSource* source) {
  auto& connection = reinterpret_cast<HangUpSource*>(source)->connection;
  return (connection.revents & (G_IO_HUP | G_IO_ERR)) != 0 || hung_up(connection);
}

gboolean hang_up_dispatch(GSource*, GSourceFunc callback, gpointer data) {
  return callback ? callback(data) : G_SOURCE_REMOVE;
}

GSourceFuncs hang_up_funcs = {hang_up_prepare, hang_up_check, hang_up_dispatch,
                              nullptr,         nullptr,       nullptr};

// The toolkit's Wayland backend says why in a message of its own just before it ends the program
// at once (status 1): a write or a read of the connection that met the compositor gone before the
// hang-up was seen (the compositor's end closes its side a moment before the connection tells of
// it). Its message is the loss too, and comes before that end.
constexpr std::string_view kToolkitLossMessages[] = {"Error flushing display: ",
                                                     "Error reading events from display: "};

bool tells_of_the_connections_loss(const gchar* message) {
  if (!message) return false;
  const std::string_view said(message);
  for (std::string_view loss : kToolkitLossMessages) {
    if (said.starts_with(loss)) return true;
  }
  return false;
}

void on_toolkit_message(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  g_log_default_handler(domain, level, message, nullptr);
  if (tells_of_the_connections_loss(message)) DisplayLossWatch::on_loss(nullptr);
}

// A display that hung up is gone, whatever it sent before waits unread: a server that answered
// and then ended leaves its last answers there as well, when the library's next step was a write
// that met the hang-up. Only on a connection the display still holds are answers left unread the
// library's own giving up. Asks nothing of the display, waits for nothing and allocates nothing.
DisplayLoss loss_of(Display* display) {
  if (!display) return DisplayLoss::display_gone;
  const std::intptr_t connection = ConnectionNumber(display);
  if (platform::library_socket_peer_hung_up(connection)) return DisplayLoss::display_gone;
  return platform::library_socket_holds_unread(connection) ? DisplayLoss::answers_not_taken
                                                           : DisplayLoss::display_gone;
}

#ifdef KORVEL_TEST_BUILD
// A test build can have the toolkit's message said once the display is opened, as the toolkit
// says it when its connection breaks under a write: the moment no test can time.
void say_toolkit_message_of_the_test() {
  const char* message = std::getenv("KORVEL_TEST_TOOLKIT_MESSAGE");
  if (!message) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer text) -> gboolean {
        g_log("Gdk", G_LOG_LEVEL_MESSAGE, "%s", static_cast<const char*>(text));
        return G_SOURCE_REMOVE;
      },
      g_strdup(message), g_free);
}
#endif

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void(DisplayLoss)> lost) : lost_(std::move(lost)) {
  held_watch.store(this);
  // The toolkit sets its own handler as its X display's kind is first made, after the display's
  // connection and before the requests of its start: made here, so that this handler is the one
  // those requests meet.
  x11_display_class_ = g_type_class_ref(GDK_TYPE_X11_DISPLAY);
  replaced_ = XSetIOErrorHandler(&DisplayLossWatch::on_loss);
  toolkit_messages_ = g_log_set_handler("Gdk", G_LOG_LEVEL_MESSAGE, &on_toolkit_message, nullptr);
}

void DisplayLossWatch::watch_the_opened_display() {
  // The toolkit's Wayland backend ends the program at once when its connection breaks, as it
  // next writes to it or reads from it: the connection's hang-up is seen first, by a source
  // prepared before the toolkit's (a higher priority), whose end then runs as the X library's
  // handler would.
  GdkDisplay* display = gdk_display_get_default();
  if (wayland_watch_ != 0 || !display || !GDK_IS_WAYLAND_DISPLAY(display)) return;
  GSource* source = g_source_new(&hang_up_funcs, sizeof(HangUpSource));
  auto* watched = reinterpret_cast<HangUpSource*>(source);
  watched->connection = {wl_display_get_fd(gdk_wayland_display_get_wl_display(display)),
                         static_cast<gushort>(G_IO_HUP | G_IO_ERR), 0};
  g_source_add_poll(source, &watched->connection);
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(
      source,
      [](gpointer) -> gboolean {
        on_loss(nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  wayland_watch_ = g_source_attach(source, nullptr);
  g_source_unref(source);
#ifdef KORVEL_TEST_BUILD
  say_toolkit_message_of_the_test();
#endif
}

void DisplayLossWatch::hand_to(std::function<void(DisplayLoss)> lost) {
  std::lock_guard lock(mutex_);
  lost_ = std::move(lost);
}

DisplayLossWatch::~DisplayLossWatch() {
  if (wayland_watch_ != 0) g_source_remove(wayland_watch_);
  g_log_remove_handler("Gdk", toolkit_messages_);
  XSetIOErrorHandler(replaced_);
  held_watch.store(nullptr);
  g_type_class_unref(x11_display_class_);
}

int DisplayLossWatch::on_loss(Display* display) {
  DisplayLossWatch* watch = held_watch.load();
  if (!watch || ending.exchange(true)) std::_Exit(kDisplayLostStatus);
  const DisplayLoss loss = loss_of(display);
  std::function<void(DisplayLoss)> lost;
  {
    std::lock_guard lock(watch->mutex_);
    lost = watch->lost_;
  }
  if (lost) lost(loss);
  // Not exit(): the toolkit's and the engine's own ends would ask the display that is gone.
  std::_Exit(kDisplayLostStatus);
}

}  // namespace korvel::app::gtk_desktop
