#pragma once

// The scope of one command of the waiting lane, and the proof that its body may wait: every wait
// a command's body can reach (a node's reply, room to send, a pause, a lock's turn, a dialog, a
// UI call, an HTTP call's turn, another program's run) asks for one. Only the dispatcher makes
// one, when it runs a command of the waiting lane; a body of the local lane is handed none and
// cannot make one, so no wait can fill that lane. Its waits end when the command ends or the
// application does, with the application's text.

#include <cstdint>
#include <string>

#include "app/waits/wait_scope.h"

namespace korvel::app {

class Dispatcher;

class WaitingCommandScope {
 public:
  WaitingCommandScope(const WaitingCommandScope&) = delete;
  WaitingCommandScope& operator=(const WaitingCommandScope&) = delete;

  // The scope the command's waits register with, for the owners' waits a command's are made of.
  WaitScope& waits() { return scope_; }
  operator WaitScope&() { return scope_; }
  // The application's scope, for what a command starts that outlives it (a connection).
  WaitScope& application() { return application_; }
  // The command's place in the order the calls were read (0 when not known): the turns of a
  // node's reply go by it.
  std::uint64_t arrival() const { return arrival_; }

 private:
  friend class Dispatcher;
  // The tests of the waits themselves stand where the dispatcher does.
  friend struct WaitingCommandScopeForTests;
  explicit WaitingCommandScope(WaitScope& application, std::uint64_t arrival = 0)
      : application_(application),
        scope_(application, application_closing_error()),
        arrival_(arrival) {}

  WaitScope& application_;
  WaitScope scope_;
  std::uint64_t arrival_;
};

}  // namespace korvel::app
