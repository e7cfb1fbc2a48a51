#pragma once

// What every command of one run shares: where its output goes, the log, and the release check
// that connected commands start.

#include "client/commands/context.h"
#include "client/connect/pins.h"
#include "client/main/logging.h"
#include "client/main/update_check.h"

namespace korvel::entry {

using commands::CommandIo;
using commands::CommandStreams;

struct AppContext {
  CommandIo io;
  Logger log;
  // The identity every node of this run must present (--identity / KORVEL_IDENTITY), for the
  // settings of each connection the run makes.
  node::IdentityPins pins{};
};

}  // namespace korvel::entry
