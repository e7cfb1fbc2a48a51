#pragma once

// The application's end: the scope every wait of the program belongs to at last. Anyone may end
// it or ask whether it has ended; only its owners reach the scope itself (the dispatcher, which
// makes each command's scope inside it, and the program's set-up, which starts the application's
// own work), so a command's body cannot make a wait of it.

#include <string>

#include "app/waits/wait_scope.h"

namespace korvel::app {

class Dispatcher;

class ApplicationScope {
 public:
  ApplicationScope() = default;
  ApplicationScope(const ApplicationScope&) = delete;
  ApplicationScope& operator=(const ApplicationScope&) = delete;

  // Fails every wait of the application at once, and every later one (the orderly exit).
  void end() { scope_.end(); }
  bool ended() const { return scope_.ended(); }

 private:
  friend class Dispatcher;
  // The program's entry, for the work of the application's own it starts at the set-up.
  friend struct ApplicationSetUp;
  WaitScope scope_{application_closing_error()};
};

}  // namespace korvel::app
