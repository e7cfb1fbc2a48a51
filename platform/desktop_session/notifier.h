#pragma once

// The desktop's own notifications: each shown by the system with the fields its sender gives, and
// the sender told, with the notification's target, when the user opens one or it closes. On Linux
// they go to the desktop's notification service on the session bus (org.freedesktop.Notifications).
//
// The notifier has a thread of its own, and everything it says to the system happens there, in
// calls that never block it: the start does not wait for the system, and a notification is handed
// over at once, to be shown when the system answers (or dropped when it does not). A service that
// cannot be reached within kConnectLimit is none; notifications then go nowhere, as when the
// session has no service to reach at all.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace korvel::platform {

// Who notifies, as the desktop shows it.
struct NotificationSender {
  std::string application_name;  // the program's name shown with each notification
  std::string desktop_entry;     // the program's desktop entry, which the desktop knows it by
  std::string open_label;        // the label of the one action, which opens the target
};

struct Notification {
  std::string title;
  std::string body;
  std::string target;   // the sender's own text, handed back with what befalls the notification
  bool silent = false;  // shown without a sound
};

struct NotificationEvent {
  enum class Kind {
    opened,  // the user clicked the notification or its action
    closed,  // it left the screen: the user dismissed it, it expired, or the system closed it
  };
  Kind kind;
  std::string target;
};

class DesktopNotifier {
 public:
  // Called on the notifier's thread, for the notifications this notifier showed alone.
  using Told = std::function<void(const NotificationEvent& event)>;

  // How long the connection to the notification service may take.
  static constexpr std::chrono::seconds kConnectLimit{5};
  // How long the service may take to take one notification.
  static constexpr std::chrono::seconds kCallLimit{5};
  // Notifications handed over and not yet sent; more are dropped.
  static constexpr std::size_t kMostQueued = 64;
  // Notifications sent and not yet taken by the service; the rest wait in the queue.
  static constexpr std::size_t kMostInFlight = 16;
  // The targets of notifications still on screen; the oldest are forgotten beyond this.
  static constexpr std::size_t kMostRemembered = 256;

  // None when the session has no notification service to reach (on Linux: no session bus is
  // named, DBUS_SESSION_BUS_ADDRESS); otherwise the notifier, whose thread connects meanwhile. The
  // window's start has settled the program's connection to the session bus first
  // (session_bus_link.h): its bus is then the one held, or none for the run.
  static std::unique_ptr<DesktopNotifier> start(NotificationSender sender, Told told);
  // Ends the calls under way and the notifier's thread (a bounded wait).
  virtual ~DesktopNotifier() = default;

  // Hands the notification to the notifier's thread and returns at once; a failure is only lost.
  virtual void show(Notification notification) = 0;
};

}  // namespace korvel::platform
