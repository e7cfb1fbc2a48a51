#pragma once

// Another program run as a wait of a scope: it runs in a process group of its own under its
// deadline, and the scope's end ends that group at once, the run answering the scope's text. A
// task's run holds no worker (it is made on a thread for blocking calls while the task waits).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/waits/wait_scope.h"
#include "core/result/result.h"
#include "platform/child_process.h"
#include "platform/elevation.h"
#include "platform/service.h"

namespace korvel::app {

// The program's end as `platform::run_program` gives it; the error is the scope's text when the
// scope ended first (or had ended before it started), else why it could not be started.
Result<platform::ChildResult> run_program_in_scope(WaitScope& scope,
                                                   const platform::local_boundary::Program& program,
                                                   const std::vector<std::string>& arguments,
                                                   platform::RunOptions options);

// `program` run with the administrator's rights as `platform::run_elevated` runs it, a wait of
// `scope` as run_program_in_scope's run is.
Result<platform::ElevatedEnd> run_elevated_in_scope(WaitScope& scope,
                                                    const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments,
                                                    platform::RunOptions options);

// The state of each of this machine's services `names`, in their order, as
// `platform::make_service_backend` finds them: every systemctl run it makes ends at the scope's
// end, and the error is then the scope's text.
Result<std::vector<platform::ServiceState>> query_services_in_scope(
    WaitScope& scope, const std::vector<std::string>& names);

// `work` off the worker with this machine's service backend, as `platform::make_service_backend`
// makes it: every systemctl run it makes ends at the scope's end, and the error is then the
// scope's text.
Status<> with_services_in_scope(WaitScope& scope,
                                const std::function<Status<>(platform::ServiceBackend&)>& work);

}  // namespace korvel::app
