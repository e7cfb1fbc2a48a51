#include "app/shell/gtk/display_loss.h"

// Before the X library's header, whose macros (Status, Bool) would rename the names of ours.
#include "app/shell/window_shell.h"

#include <X11/Xlib.h>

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
}

DisplayLossWatch::~DisplayLossWatch() {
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
