#pragma once

// Scopes for the tests, benchmarks and fuzzers, which stand where the application's owners do and
// make the scopes they make (an application's, a command's inside it). The program never includes
// this header (the check of its waits refuses it there): in the program only the application's
// scope is made on its own, and only the dispatcher makes a command's.

#include <string>
#include <utility>

#include "app/waits/wait_scope.h"
#include "app/waits/waiting_command_scope.h"

namespace korvel::app {

struct WaitScopeForTests {
  // A scope inside no other, as the application's is.
  static WaitScope root(Error end_why) { return WaitScope(std::move(end_why)); }
  static WaitScope root(std::string end_text) { return WaitScope(std::move(end_text)); }
};

struct WaitingCommandScopeForTests {
  static WaitingCommandScope inside(WaitScope& application) {
    return WaitingCommandScope(application);
  }
};

}  // namespace korvel::app
