#pragma once

// The window's program's one connection to the session bus. The toolkit's accessibility bridge
// (as GTK starts) and the web engine (as a web view loads its first page) ask for the session
// bus with synchronous calls on the window's thread, which a bus that takes the connection and
// never answers would hold without end. So the program makes the connection itself before the
// toolkit starts, off the window's thread (GLib's own worker connects), and within
// kConnectLimit:
// - a bus that took it is held for the run: GLib keeps one connection to the session bus while
//   anyone holds it, so every later request for the bus is answered at once with this one;
// - a bus that refused it, or did not take it in time, is named absent for the run
//   (local_boundary/session_bus.h), so that no library waits on it again: every later request
//   for the bus fails at once, and the notifier and the keyring start without one.
// The system bus, which the web engine asks on the window's thread for its threads' realtime
// scheduling, is connected to in the same way, and named absent for the run in the same way.
// A system whose window has no bus to ask has no connection to make: its link settles at once.

#include <chrono>
#include <memory>

#include "core/result/result.h"

namespace korvel::platform {

class SessionBusLink {
 public:
  // How long the bus may take to take the connection (its authentication and its first answer,
  // which the bus daemon gives itself): a daemon answers within milliseconds, even a loaded one,
  // and a bus that does not answer costs the window's start this long, once.
  static constexpr std::chrono::seconds kConnectLimit{3};

  enum class Bus { session, system };

  // Begins the connection when a bus of the kind is named, and returns at once; the limit runs
  // from here, so that the program's other start-up work overlaps the wait.
  static std::unique_ptr<SessionBusLink> begin(Bus which = Bus::session);
  // Drops the program's hold on the connection; whoever else holds it keeps it.
  ~SessionBusLink();
  SessionBusLink(const SessionBusLink&) = delete;
  SessionBusLink& operator=(const SessionBusLink&) = delete;

  // Waits for the connection's outcome until the limit (the rest of it), once: an error says why
  // the run goes on without a session bus. With no bus named there is nothing to wait for.
  Status<> settle();

 private:
  struct Attempt;
  explicit SessionBusLink(std::unique_ptr<Attempt> attempt);
  std::unique_ptr<Attempt> attempt_;
};

}  // namespace korvel::platform
