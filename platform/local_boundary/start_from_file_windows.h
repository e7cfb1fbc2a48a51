#pragma once

// What a start on Windows checks of the file it starts, where a program is started by its path
// alone: the checked file, held sharing neither write nor delete, is still what that path leads
// to just before the start.

#include <optional>

#include "platform/local_boundary/child_start.h"
#include "platform/local_boundary/program.h"

namespace korvel::platform::local_boundary {

// None while the path still leads to the checked file; else why it is not started ("not using
// {name}: it was replaced after its check"), or the system's error of the look.
std::optional<StartFailure> replaced_since_its_check(const Program& program,
                                                     const CheckedProgram& file);

}  // namespace korvel::platform::local_boundary
