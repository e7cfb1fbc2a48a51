#pragma once

// The debug log line of a message a wait passes over, written to the run's log: one hook for
// every connection a command opens, the one it is given and those it opens of its own.

#include <utility>

#include "client/commands/log_events.h"
#include "node/node_connection.h"
#include "node/reply_wait.h"

namespace korvel::commands {

inline node::PassedOver passed_over_log(LogEvents log) {
  return [log = std::move(log)](const ServerMessage& message) {
    if (log) {
      log(LogLevel::debug, node::kPassedOverTarget, node::kPassedOverLine,
          {{"skipped", node::server_message_type_name(message)}});
    }
  };
}

}  // namespace korvel::commands
