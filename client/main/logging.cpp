#include "client/main/logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ostream>

#include "client/main/environment.h"
#include "client/main/outside_text.h"
#include "core/civil_time.h"
#include "platform/environment_variables.h"
#include "platform/product_environment.h"

namespace korvel::entry {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct LevelStyle {
  std::string_view name;    // padded to five columns
  std::string_view colour;  // ANSI foreground
};

LevelStyle style_of(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return {"ERROR", "\x1b[31m"};
    case LogLevel::warn:
      return {" WARN", "\x1b[33m"};
    case LogLevel::info:
      return {" INFO", "\x1b[32m"};
    case LogLevel::debug:
      return {"DEBUG", "\x1b[34m"};
    case LogLevel::trace:
      return {"TRACE", "\x1b[35m"};
  }
  return {"", ""};
}

// "2024-05-01T12:00:00.123456Z"
std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch() %
                                                                            std::chrono::seconds(1))
                          .count();
  const CivilTime utc = utc_civil_time(seconds.count());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.year, utc.month, utc.day,
                     utc.hour, utc.minute, utc.second, micros);
}

}  // namespace

std::optional<LogLevel> parse_log_filter(std::optional<std::string_view> text) {
  if (!text) return LogLevel::info;
  const std::string word = lower_ascii(*text);
  if (word == "off") return std::nullopt;
  if (word == "error") return LogLevel::error;
  if (word == "warn") return LogLevel::warn;
  if (word == "debug") return LogLevel::debug;
  if (word == "trace") return LogLevel::trace;
  return LogLevel::info;
}

Logger::Logger(std::ostream& sink, std::optional<LogLevel> max, bool colour)
    : sink_(&sink), max_(max), colour_(colour) {}

Logger Logger::from_environment(std::ostream& sink, bool sink_takes_escapes) {
  const LookupResult filter = read_prefixed_env_var("LOG");
  const std::optional<std::string_view> text = filter.kind == LookupResult::Kind::value
                                                   ? std::optional<std::string_view>(filter.value)
                                                   : std::nullopt;
  // Colour is for a person at a terminal: agent programs capture the tool servers' standard
  // error into their own logs, where escapes are noise.
  const auto no_color = platform::environment_value("NO_COLOR");
  const bool colour = (!no_color || no_color->empty()) && sink_takes_escapes;
  return Logger(sink, parse_log_filter(text), colour);
}

bool Logger::enabled(LogLevel level) const {
  return max_ && level <= *max_;
}

void Logger::log(LogLevel level, std::string_view target, std::string_view message,
                 std::initializer_list<LogField> fields) const {
  if (!enabled(level)) return;
  const LevelStyle style = style_of(level);
  std::string line = utc_timestamp() + ' ';
  if (colour_) {
    line += fmt::format("{}{}\x1b[0m", style.colour, style.name);
  } else {
    line += style.name;
  }
  // Messages and field values carry addresses, errors and node texts: each is kept to the line
  // and bounded here, where every one of them reaches the log, so none can pose as a line of it.
  line += fmt::format(" {}: {}", target, bounded_log_text(message));
  for (const LogField& field : fields) {
    line += fmt::format(" {}={}", field.name, bounded_log_text(field.value));
  }
  line += '\n';
  *sink_ << line << std::flush;
}

commands::LogEvents command_log(const Logger& log) {
  return
      [&log](LogLevel level, std::string_view target, std::string_view message,
             std::initializer_list<LogField> fields) { log.log(level, target, message, fields); };
}

std::string log_list(const std::vector<std::string>& items, std::size_t most) {
  std::string out = "[";
  const std::size_t shown = std::min(items.size(), most);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i != 0) out += ", ";
    out += '"' + items[i] + '"';
  }
  if (shown < items.size()) {
    out += fmt::format("{}\u2026 {} more", shown == 0 ? "" : ", ", items.size() - shown);
  }
  return out + "]";
}

}  // namespace korvel::entry
