#pragma once

// The commands that work on this machine alone and are wired in this build: `profile` and
// `identity list | forget`.

#include "client/main/context.h"
#include "client/main/error_report.h"
#include "client/cli/cli.h"

namespace korvel::entry {

// Over "profiles.toml" in the configuration folder; without a folder the command fails with
// "could not determine config directory".
Outcome run_profile(const cli::ProfileCommand& command, AppContext& context);

// `identity list` and `identity forget` over "known_nodes.toml". `identity show` needs a node and
// never comes here.
Outcome run_identity_local(const cli::IdentityCommand& command, AppContext& context);

}  // namespace korvel::entry
