#pragma once

// System notifications through the desktop's notification service on the session bus
// (org.freedesktop.Notifications). A click on one ("default" action) hands its target back.
//
// The notifier has a thread of its own, and everything it says to the bus happens there, in calls
// that never block it: the start does not wait for the bus, and a notification is handed over at
// once, to be shown when the bus and the service answer (or dropped when they do not). A bus
// that does not take the connection within kConnectLimit is no bus; notifications then go
// nowhere, as when no session bus is named at all.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::app {

class DbusNotifier {
 public:
  using Activated = std::function<void(const std::string& target)>;

  // How long the connection to the session bus may take.
  static constexpr std::chrono::seconds kConnectLimit{5};
  // How long the service may take to take one notification.
  static constexpr std::chrono::seconds kCallLimit{5};
  // Notifications handed over and not yet sent; more are dropped.
  static constexpr std::size_t kMostQueued = 64;
  // Notifications sent and not yet taken by the service; the rest wait in the queue.
  static constexpr std::size_t kMostInFlight = 16;

  // None when no session bus is named (DBUS_SESSION_BUS_ADDRESS); otherwise the notifier, whose
  // thread connects to the bus meanwhile. The window's start has settled the program's
  // connection first (session_bus_link.h): its bus is then the one held, or none for the run.
  static std::unique_ptr<DbusNotifier> start(Activated on_activated);
  // Ends the connection's calls under way and the notifier's thread (a bounded wait).
  virtual ~DbusNotifier() = default;

  // Hands the notification to the notifier's thread and returns at once; a failure is only lost.
  virtual void show(std::string_view title, std::string_view body, std::string_view target,
                    bool silent) = 0;
};

}  // namespace korvel::app
