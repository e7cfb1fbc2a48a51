#pragma once

// System notifications through the desktop's notification service on the session bus
// (org.freedesktop.Notifications). A click on one ("default" action) hands its target back.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::app {

class DbusNotifier {
 public:
  using Activated = std::function<void(const std::string& target)>;

  // None when no session bus answers.
  static std::unique_ptr<DbusNotifier> connect(Activated on_activated);
  virtual ~DbusNotifier() = default;

  // Hands the notification to the service; a failure is only lost.
  virtual void show(std::string_view title, std::string_view body, std::string_view target,
                    bool silent) = 0;
};

}  // namespace korvel::app
