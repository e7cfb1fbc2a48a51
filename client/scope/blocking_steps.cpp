#include "client/scope/blocking_steps.h"

#include "client/scope/command_ending.h"
#include "client/scope/command_scope.h"

namespace korvel::scope {

int stop_descriptor(const CommandScope& scope) {
  // The scope's end marks the program as ending (command_ending.h), as a signal does.
  (void)scope;
  return ending_fd();
}

}  // namespace korvel::scope
