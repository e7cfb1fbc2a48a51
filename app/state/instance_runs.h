#pragma once

// Whether an instance of this program that a record names still runs: the records of the torn-out
// windows each instance holds open name their instance by its run (run_identity.h), and a record
// of an instance that has ended holds nothing.

#include "core/files/run_identity.h"

namespace korvel::app {

// A run named with its start has ended when the process at its id is gone or another (one that
// started at another time). An earlier release's record names its instance by the process id
// alone: the process at that id is taken for the instance only while it runs this program, with
// the name this process has, as this account; any other took the id after the instance ended.
bool instance_has_ended(const files::RunIdentity& run);

}  // namespace korvel::app
