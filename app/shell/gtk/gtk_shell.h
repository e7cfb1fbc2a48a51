#pragma once

// The windowed shell: GTK windows with a WebKit view each, the front end served from the asset
// table under the application's origin, the page's calls through a script-message handler and
// the application's events evaluated into the page. It lives in the window shell module
// (window_shell_module.h), which app/shell/gtk/window_shell_loader.h loads; GTK and WebKit
// headers stay in the module's sources.

#include <cstdint>
#include <functional>
#include <string_view>

#include "app/api/call.h"
#include "app/shell/gtk/display_loss.h"
#include "app/shell/shell.h"

namespace korvel::app {

class Invoker;

class GtkShell : public Shell {
 public:
  // An answer to the call the shell numbered `id` when it took it from a page.
  virtual void answer(std::uint64_t id, const Answer& answer) = 0;
  virtual void ready(std::string_view version) = 0;
  // Opens the main window and runs until it and every other window are gone.
  virtual void run(Invoker& gate) = 0;
  // Hands every notification to the system's notification service.
  virtual void set_system_notifier(
      std::function<void(std::string_view, std::string_view, std::string_view, bool)> n) = 0;
  // Runs `work` on the user-interface thread.
  virtual void post(std::function<void()> work) = 0;
  // From any thread: the run ends as when the user closes the main window. Asked before the run
  // has begun, it ends the run as soon as the main window is open.
  virtual void quit() = 0;
  // What the display's loss runs, on the user-interface thread from within the toolkit's call
  // that met it, before the program ends with kDisplayLostStatus: the program's own end (the
  // state saved, the parts ended). Nothing is asked of the windows any more by then: a call of
  // the shell's answers its fallback at once. Set once before the run.
  virtual void set_display_loss(std::function<void()> end) = 0;
};

}  // namespace korvel::app
