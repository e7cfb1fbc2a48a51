#pragma once

// The desktop services of the windowed shell that need no web view: dialogs, the clipboard's
// files and images, the desktop's theme and pop-up menus. Each runs on the user-interface thread;
// GTK headers stay in the .cpp.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/shell.h"

struct _GtkWindow;

namespace korvel::app::gtk_desktop {

// Runs the dialog over `parent` until the user closes it.
DialogAnswer run_dialog(_GtkWindow* parent, const DialogRequest& request);

std::optional<std::vector<std::string>> clipboard_files();
void set_clipboard_files(const std::vector<std::string>& paths);
std::optional<std::string> clipboard_image_png();

std::optional<std::string> theme();

// Shows the menu at `at` in the window (logical pixels) or at the pointer; `chosen` gets the id
// of the entry the user activates. False when the window is not on the screen.
bool popup_menu(_GtkWindow* window, const std::vector<PopupEntry>& entries,
                std::optional<PhysicalPoint> at, std::function<void(const std::string&)> chosen);

}  // namespace korvel::app::gtk_desktop
