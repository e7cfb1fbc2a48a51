/*
 * Starts the desktop notifier, passing on the target of each opened notification, and wraps a
 * running notifier as the function the shells send through.
 */
#include "app/shell/system_notifications.h"

#include <string>
#include <utility>

namespace korvel::app {

std::unique_ptr<platform::DesktopNotifier> start_system_notifier(
    std::function<void(std::string_view target)> opened) {
  platform::NotificationSender sender{
      .application_name = "Korvel", .desktop_entry = "korvel", .open_label = "Open"};
  return platform::DesktopNotifier::start(
      std::move(sender), [opened = std::move(opened)](const platform::NotificationEvent& event) {
        // Events of other kinds are dropped here.
        if (event.kind == platform::NotificationEvent::Kind::opened) opened(event.target);
      });
}

SystemNotify notify_through(platform::DesktopNotifier& notifier) {
  return [&notifier](std::string_view title, std::string_view body, std::string_view target,
                     bool silent) {
    // Copies the views into strings, so the caller's text need only last until this call returns.
    notifier.show({.title = std::string(title),
                   .body = std::string(body),
                   .target = std::string(target),
                   .silent = silent});
  };
}

}  // namespace korvel::app
