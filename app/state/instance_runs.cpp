/*
 * Answers from the recorded run first, and checks the process itself only without a start.
 */
#include "app/state/instance_runs.h"

#include "platform/processes.h"

namespace korvel::app {

bool instance_has_ended(const files::RunIdentity& run) {
  if (files::run_has_ended(run)) return true;
  return !run.start && !platform::runs_this_program_as_this_account(run.pid);
}

}  // namespace korvel::app
