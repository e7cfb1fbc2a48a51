#pragma once

// The command line's log events: structured lines on standard error, filtered by level. The
// filter comes from KORVEL_LOG (a level name: error, warn, info, debug, trace, or off); when it is
// unset or not understood the filter is "info". Levels are coloured only when the lines go to a
// terminal and NO_COLOR is not set to a non-empty value.

#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/commands/log_events.h"

namespace korvel::entry {

using commands::LogField;
using commands::LogLevel;

// The most verbose level a filter text lets through; none for "off"; "info" for an unknown text.
std::optional<LogLevel> parse_log_filter(std::optional<std::string_view> text);

class Logger {
 public:
  // Events more verbose than `max` (or every event, when `max` is none) are dropped.
  Logger(std::ostream& sink, std::optional<LogLevel> max, bool colour);

  // The filter and colour choice of this process's environment, for a `sink` that shows escapes
  // or not (the console's answer at the start, platform/terminal.h).
  static Logger from_environment(std::ostream& sink, bool sink_takes_escapes);

  bool enabled(LogLevel level) const;
  // "{time} {LEVEL} {target}: {message} name=value ..." as one line.
  void log(LogLevel level, std::string_view target, std::string_view message,
           std::initializer_list<LogField> fields = {}) const;

 private:
  std::ostream* sink_;
  std::optional<LogLevel> max_;
  bool colour_;
};

// The log as a command's context carries it: each event goes to `log`, which must outlive it.
commands::LogEvents command_log(const Logger& log);

// A list written as log events show it: ["a", "b"]; past `most` items, the first of them and a
// count of the rest: ["a", "b", … 3 more].
inline constexpr std::size_t kLogListItems = 16;
std::string log_list(const std::vector<std::string>& items, std::size_t most = kLogListItems);

// The target of the dispatcher's own events.
inline constexpr std::string_view kMainTarget = commands::kLogTarget;

}  // namespace korvel::entry
