#pragma once

// The display's loss as an orderly end. The X library calls one handler, for the whole process,
// when its connection to the display breaks, and ends the program as that handler returns; the
// toolkit's own handler ends it at once with status 1 and saves nothing. While a watch is held,
// the loss goes to it instead, on the thread whose call met it: `lost` makes the program's end
// there (the call that met the loss cannot go on), and as it returns the program ends with
// kDisplayLostStatus (app/shell/window_shell.h), with none of the process's own ends run. A second
// loss met while `lost` runs (a call to the display made by the end itself) ends the program at
// once with that status. One watch at a time; its end puts the handler it replaced back. On a
// Wayland display the same end comes when the compositor's connection hangs up.

#include <functional>

struct _XDisplay;

namespace korvel::app::gtk_desktop {

class DisplayLossWatch {
 public:
  explicit DisplayLossWatch(std::function<void()> lost);
  ~DisplayLossWatch();
  DisplayLossWatch(const DisplayLossWatch&) = delete;
  DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

 private:
  std::function<void()> lost_;
  int (*replaced_)(::_XDisplay*) = nullptr;
  unsigned wayland_watch_ = 0;  // the source that sees a Wayland connection's hang-up
  static int on_loss(::_XDisplay* display);
};

}  // namespace korvel::app::gtk_desktop
