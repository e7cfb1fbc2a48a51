#include "client/tasks/schedule.h"

#include <fmt/format.h>

#include "core/decimal_text.h"

namespace korvel::tasks {

Result<proto::TaskSchedule> parse_task_schedule(std::string_view trimmed) {
  if (trimmed == "once") return proto::TaskSchedule{proto::TaskSchedule::OneShot{}};
  if (trimmed.starts_with("cron:")) {
    std::string expression(trimmed.substr(5));
    for (char& c : expression) {
      if (c == '_') c = ' ';
    }
    return proto::TaskSchedule{proto::TaskSchedule::Cron{std::move(expression)}};
  }
  if (trimmed.starts_with("interval:")) {
    const auto seconds = parse_plus_decimal(trimmed.substr(9));
    const Error failure{"interval value must be a positive integer of seconds"};
    if (!seconds) return failure;
    if (*seconds == 0) return failure;
    return proto::TaskSchedule{proto::TaskSchedule::Interval{*seconds}};
  }
  return Error{
      fmt::format("invalid schedule '{}': use 'once', 'cron:<expr>' (underscores as spaces), or "
                  "'interval:<secs>'",
                  trimmed)};
}

}  // namespace korvel::tasks
