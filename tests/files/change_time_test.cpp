// A file's change time taken from Windows' form: the epochs apart, the last write where no change
// time is kept, and the times ns since the epoch cannot hold refused rather than wrapped.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "core/files/change_time.h"

namespace korvel::files {
namespace {

constexpr std::int64_t kEpoch = 116'444'736'000'000'000;  // 1970-01-01 in 100 ns steps since 1601

TEST(ChangeTime, WindowsTimesBecomeNanosecondsSinceTheUnixEpoch) {
  struct Case {
    const char* what;
    std::int64_t change_time;
    std::int64_t last_write_time;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"the Unix epoch", kEpoch, 5, 0},
      {"one step after it", kEpoch + 1, 5, 100},
      {"one step before it", kEpoch - 1, 5, -100},
      {"2027-01-01", kEpoch + 17'987'616'000'000'000, 5, 1'798'761'600'000'000'000},
      {"no change time kept: the last write", 0, kEpoch + 10, 1'000},
      {"neither kept: 1601, out of range", 0, 0, std::nullopt},
      {"past 2262", std::numeric_limits<std::int64_t>::max(), 5, std::nullopt},
      {"the first time after the range",
       kEpoch + std::numeric_limits<std::int64_t>::max() / 100 + 1, 5, std::nullopt},
      {"the last time in range", kEpoch + std::numeric_limits<std::int64_t>::max() / 100, 5,
       std::numeric_limits<std::int64_t>::max() / 100 * 100},
      {"a negative time", -1, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(changed_ns_of_windows_times(c.change_time, c.last_write_time), c.expected);
  }
}

}  // namespace
}  // namespace korvel::files
