// What the clock shows at an instant in a zone named by TZ: the calendar fields and the offset
// on both sides of a change of daylight-saving time, offsets of half and three quarters of an
// hour, west of UTC and before 1970; a TZ changed while the program runs is the next call's
// zone, with no reset by the caller.
#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace korvel::platform {
namespace {

// TZ as the test found it, given back at its end.
class LocalTimeZone : public ::testing::Test {
 public:
  void SetUp() override {
    if (const char* zone = std::getenv("TZ")) saved_ = zone;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }

  static void use_zone(const char* zone) { ::setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalTimeZone, FieldsAndOffsetOfEachZoneAndEachSideOfAChange) {
  const struct {
    const char* zone;
    std::int64_t instant;
    CivilTime shown;
    std::int64_t offset;
  } cases[] = {
      // Berlin turns 02:00 into 03:00 at 01:00 UTC on 2026-03-29, and 03:00 back into 02:00 at
      // 01:00 UTC on 2026-10-25.
      {"Europe/Berlin", 1774745999, {2026, 3, 29, 1, 59, 59}, 3600},
      {"Europe/Berlin", 1774746000, {2026, 3, 29, 3, 0, 0}, 7200},
      {"Europe/Berlin", 1792889999, {2026, 10, 25, 2, 59, 59}, 7200},
      {"Europe/Berlin", 1792890000, {2026, 10, 25, 2, 0, 0}, 3600},
      {"Europe/Berlin", -302486400, {1960, 6, 1, 1, 0, 0}, 3600},
      // West of UTC by three and a half hours in winter, two and a half in summer.
      {"America/St_Johns", 1768478400, {2026, 1, 15, 8, 30, 0}, -12600},
      {"America/St_Johns", 1784116800, {2026, 7, 15, 9, 30, 0}, -9000},
      // Half an hour east, into the next day.
      {"Asia/Kolkata", 1780344000, {2026, 6, 2, 1, 30, 0}, 19800},
      // A change of half an hour: 02:00 becomes 01:30 again.
      {"Australia/Lord_Howe", 1775314799, {2026, 4, 5, 1, 59, 59}, 39600},
      {"Australia/Lord_Howe", 1775314800, {2026, 4, 5, 1, 30, 0}, 37800},
      // A zone written out in TZ itself, with no zone file: five and three quarter hours east.
      {"<+0545>-5:45", 0, {1970, 1, 1, 5, 45, 0}, 20700},
      {"UTC", -1, {1969, 12, 31, 23, 59, 59}, 0},
  };
  for (const auto& c : cases) {
    use_zone(c.zone);
    const auto shown = local_time_at(c.instant);
    ASSERT_TRUE(shown) << c.zone << " " << c.instant;
    EXPECT_EQ(shown->civil, c.shown) << c.zone << " " << c.instant;
    EXPECT_EQ(shown->utc_offset_seconds, c.offset) << c.zone << " " << c.instant;
  }
}

TEST_F(LocalTimeZone, AZoneChangedWhileRunningIsTheNextCallsZone) {
  use_zone("Asia/Kolkata");
  ASSERT_TRUE(local_time_at(0));
  EXPECT_EQ(local_time_at(0)->utc_offset_seconds, 19800);
  use_zone("America/St_Johns");
  const auto west = local_time_at(0);
  ASSERT_TRUE(west);
  EXPECT_EQ(west->civil, (CivilTime{1969, 12, 31, 20, 30, 0}));
  EXPECT_EQ(west->utc_offset_seconds, -12600);
}

TEST_F(LocalTimeZone, AnInstantPastTheCalendarHasNoLocalTime) {
  use_zone("UTC");
  EXPECT_EQ(local_time_at(std::numeric_limits<std::int64_t>::max()), std::nullopt);
  EXPECT_EQ(local_time_at(std::numeric_limits<std::int64_t>::min()), std::nullopt);
  // The last second a year of the calendar still holds is shown.
  EXPECT_TRUE(local_time_at(std::int64_t{253402300799}));
}

}  // namespace
}  // namespace korvel::platform
