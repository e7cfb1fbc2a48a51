#pragma once

// The desktop's handler of a link or a folder to reveal: "xdg-open", a program found on PATH
// and checked as every program is (program.h), started as every child is (child_start.h), never
// by a library's own launch. It gets what any child gets (no secret of the product's) and a
// PATH of only the folders no other account may fill, since it finds the programs it hands the
// link to by name itself. It runs in a session of its own; its caller owns its end (reaps it).

#include <string>

#include "core/result/result.h"
#include "platform/local_boundary/child_start.h"

namespace korvel::platform::local_boundary {

Result<ChildProcess, StartFailure> start_desktop_handler(const std::string& uri);

}  // namespace korvel::platform::local_boundary
