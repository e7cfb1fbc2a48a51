#pragma once

// The application's notifications as the desktop shows them: Korvel's, each with an "Open"
// action. Opening one (a click on it or on its action) is the application's click on the
// notification; one that closes asks nothing of it.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/desktop_session/notifier.h"

namespace korvel::app {

// What the shells hand each notification to: its title, body, target and whether it is silent.
using SystemNotify = std::function<void(std::string_view title, std::string_view body,
                                        std::string_view target, bool silent)>;

// The desktop's notifier with the application as its sender, `opened` given the target of each
// notification the user opens; none when the session has no notification service to reach.
std::unique_ptr<platform::DesktopNotifier> start_system_notifier(
    std::function<void(std::string_view target)> opened);

// Hands each notification to `notifier`, which outlives what this is given to.
SystemNotify notify_through(platform::DesktopNotifier& notifier);

}  // namespace korvel::app
