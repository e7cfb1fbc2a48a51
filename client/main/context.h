#pragma once

// What every command of one run shares: where its output goes, the log, and the release check
// that connected commands start.

#include <chrono>
#include <iosfwd>

#include "client/main/logging.h"
#include "client/main/update_check.h"
#include "client/connect/pins.h"

namespace korvel::entry {

// Set by the program entry; tests put string streams and a check of their own here.
struct AppIo {
  std::ostream& out;  // command results
  std::ostream& err;  // warnings, notices, the connection banner, log events
  std::istream& in;   // answers to the few questions a command asks
  // Whether `out` is a terminal, so that a session's repainted history may reset it.
  bool out_is_terminal = false;
  UpdateCheck update_check{};
  std::chrono::milliseconds update_wait = kUpdateCheckWait;
};

struct AppContext {
  AppIo io;
  Logger log;
  // The identity every node of this run must present (--identity / KORVEL_IDENTITY), for the
  // settings of each connection the run makes.
  connect::IdentityPins pins{};
};

}  // namespace korvel::entry
