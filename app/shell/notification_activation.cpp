/*
 * Answers a click in two steps, of which the second does not hang on the first: the event is
 * emitted even when there is no main window to bring forward.
 */
#include "app/shell/notification_activation.h"

#include "app/api/app_events.h"
#include "protocol/codec/json_io.h"

namespace korvel::app {

void bring_main_window_forward(Shell& shell, UiCaller ui) {
  if (!shell.has_window(ui, "main")) return;
  (void)shell.show_window(ui, "main");
  (void)shell.unminimize_window(ui, "main");
  (void)shell.focus_window(ui, "main");
  shell.request_attention(ui, "main");
}

void on_notification_activated(Shell& shell, UiCaller ui, std::string_view target) {
  bring_main_window_forward(shell, ui);
  shell.emit(app_events::notification_activated, "*", codec::to_json_text(std::string(target)));
}

}  // namespace korvel::app
