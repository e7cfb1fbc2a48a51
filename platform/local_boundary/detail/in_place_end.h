#pragma once

// What running a program in this one's stead asks of the system (its body's).

#include "platform/local_boundary/owned_child.h"

namespace korvel::platform::local_boundary::detail {

// From now on the terminal's interrupt and quit are the child's to take, not this program's.
void leave_terminal_signals_to_the_child();

// Ends this program as the child ended (child_start.h's run_in_this_programs_place).
[[noreturn]] void end_as_the_child_ended(const ChildExit& exit);

}  // namespace korvel::platform::local_boundary::detail
