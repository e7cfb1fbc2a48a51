#pragma once

// The desktop services of the windowed shell that need no web view: dialogs, the clipboard, the
// desktop's theme and pop-up menus. Each runs on the user-interface thread and none of them waits
// there: what takes its time (the user, another program) answers through a callback. GTK headers
// stay in the .cpp.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell.h"

struct _GtkWindow;

namespace korvel::app::gtk_desktop {

// Shows the dialog over `parent` and returns at once; no loop of its own runs meanwhile. The
// dialog stays above `parent` without holding its input, so the window system's close of
// `parent` still works. `answered` is called once, on this thread, with the user's answer, unless
// the returned closer takes the dialog off the screen first (after that nothing is answered). The
// closer may be called only until `answered` has been.
std::function<void()> show_dialog(_GtkWindow* parent, const DialogRequest& request,
                                  std::function<void(DialogAnswer)> answered);
// The system's open-several-files dialog (images only when `photos`), the same way.
std::function<void()> show_file_picker(_GtkWindow* parent, bool photos,
                                       std::function<void(PickedPaths)> answered);

// Whether the default display has a seat, without which it keeps no clipboard: the toolkit's
// clipboard on a compositor without one (a headless one) ends the program.
bool display_keeps_a_clipboard();

void set_clipboard_files(const std::vector<std::string>& paths);

std::optional<std::string> theme();

// Shows the menu at `at` in the window (logical pixels) or at the pointer; `chosen` gets the id
// of the entry the user activates. False when the window is not on the screen.
bool popup_menu(_GtkWindow* window, const std::vector<PopupEntry>& entries,
                std::optional<PhysicalPoint> at, std::function<void(const std::string&)> chosen);

}  // namespace korvel::app::gtk_desktop
