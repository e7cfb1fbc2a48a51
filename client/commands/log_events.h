#pragma once

// The log events a command writes: a level, a target, a message and named fields. The run's log
// (client/main/logging.h) filters and writes them; a handler run on its own writes none.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace korvel::commands {

enum class LogLevel { error, warn, info, debug, trace };

struct LogField {
  std::string_view name;
  std::string value;
};

// Writes one event under `target`.
using LogEvents =
    std::function<void(LogLevel level, std::string_view target, std::string_view message,
                       std::initializer_list<LogField> fields)>;

// The target of the command line's own events.
inline constexpr std::string_view kLogTarget = "korvel";

}  // namespace korvel::commands
