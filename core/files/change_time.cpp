#include "core/files/change_time.h"

#include <limits>

namespace korvel::files {

namespace {

// 1601-01-01 to 1970-01-01, in 100 ns steps.
constexpr std::int64_t kUnixEpochIn1601Steps = 116'444'736'000'000'000;
constexpr std::int64_t kNsPerStep = 100;

}  // namespace

std::optional<std::int64_t> changed_ns_of_windows_times(std::int64_t change_time,
                                                        std::int64_t last_write_time) {
  const std::int64_t steps = change_time != 0 ? change_time : last_write_time;
  // A time of Windows is never negative; past that check the difference cannot overflow.
  if (steps < 0) return std::nullopt;
  const std::int64_t since_epoch = steps - kUnixEpochIn1601Steps;
  if (since_epoch > std::numeric_limits<std::int64_t>::max() / kNsPerStep ||
      since_epoch < std::numeric_limits<std::int64_t>::min() / kNsPerStep) {
    return std::nullopt;
  }
  return since_epoch * kNsPerStep;
}

}  // namespace korvel::files
