#pragma once

// Declarations that other groups include: the agent flags of `task new` and `task update`
// (agent_task_arg_rows, agent_task_args_from_matches). They are declared in
// client/cli/commands/shared_args.kc.

#include "client/cli/gen/shared_args.h"
