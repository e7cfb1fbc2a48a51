#pragma once

// The right to make a UI call: work a windowed shell carries over to its user-interface thread
// and waits for. It is one of two things. A scope to wait in: a waiting command's scope, or the
// scope of the work an owner serves (the set-up, the shell's hooks); the call then waits, as a
// task wait of that scope, until the work has run, its limit has passed or the scope has ended.
// Or the shell's own thread: the thread the shell hands calls on, where a command that runs on
// the calling thread is given it (only the dispatcher makes a `CallingThreadCommand`); the work
// runs there at once, and should that thread not be the user-interface thread after all, the
// call waits for nothing and answers as a shell that could not do it. A body of the local lane
// that runs in the pool is handed neither, so it cannot make a UI call.

#include "app/waits/wait_scope.h"
#include "app/waits/waiting_command_scope.h"

namespace korvel::app {

class CallingThreadCommand;

class UiCaller {
 public:
  // An owner's work, in the scope it serves.
  UiCaller(WaitScope& scope) : scope_(&scope) {}
  // A waiting command, in its scope.
  UiCaller(WaitingCommandScope& command) : scope_(&command.waits()) {}
  // A command running on the shell's own thread, proven by its context.
  UiCaller(const CallingThreadCommand& command) { (void)command; }

  // The scope the call waits in; none on the shell's own thread.
  WaitScope* scope() const { return scope_; }

 private:
  WaitScope* scope_ = nullptr;
};

}  // namespace korvel::app
