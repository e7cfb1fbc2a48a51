#include "client/commands/clock_time.h"

#include <chrono>

namespace korvel::commands {

json::Timestamp utc_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return json::Timestamp{seconds.count(), static_cast<std::uint32_t>(nanos.count())};
}

}  // namespace korvel::commands
