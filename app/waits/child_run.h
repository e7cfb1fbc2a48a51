#pragma once

// Another program run as a wait of a scope: it runs in a process group of its own under its
// deadline, and the scope's end ends that group at once, the run answering the scope's text. A
// task's run holds no worker (it is made on a thread for blocking calls while the task waits).

#include <string>
#include <vector>

#include "app/waits/wait_scope.h"
#include "core/result/result.h"
#include "platform/child_process.h"

namespace korvel::app {

// The program's end as `platform::run_program` gives it; the error is the scope's text when the
// scope ended first (or had ended before it started), else why it could not be started.
Result<platform::ChildResult> run_program_in_scope(WaitScope& scope, const std::string& program,
                                                   const std::vector<std::string>& arguments,
                                                   platform::RunOptions options);

}  // namespace korvel::app
