#pragma once

// A click on one of the application's notifications: the main window comes forward and the front
// end is handed back the target text it gave when it asked for the notification.

#include <string_view>

#include "app/shell/shell.h"

namespace korvel::app {

// Shows, unminimizes and focuses the main window and asks for the user's attention; every
// failure (no main window among them) is ignored.
void bring_main_window_forward(Shell& shell, UiCaller ui);

// Brings the main window forward, then emits app_events::notification_activated to every window
// with the target as a JSON string.
void on_notification_activated(Shell& shell, UiCaller ui, std::string_view target);

}  // namespace korvel::app
