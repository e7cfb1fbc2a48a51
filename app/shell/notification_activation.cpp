#include "app/shell/notification_activation.h"

#include "app/api/app_events.h"
#include "protocol/codec/json_io.h"

namespace korvel::app {

void bring_main_window_forward(Shell& shell) {
  if (!shell.has_window("main")) return;
  (void)shell.show_window("main");
  (void)shell.unminimize_window("main");
  (void)shell.focus_window("main");
  shell.request_attention("main");
}

void on_notification_activated(Shell& shell, std::string_view target) {
  bring_main_window_forward(shell);
  shell.emit(app_events::notification_activated, "*", codec::to_json_text(std::string(target)));
}

}  // namespace korvel::app
