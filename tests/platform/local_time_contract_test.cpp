// What the local time's door promises on every system, met through its header alone: the
// calendar fields shown at an instant are that instant moved by the offset it gives, whatever
// the zone; the zone the system names is read at each call with its daylight-saving rules; an
// instant past what the calendar holds has no local time. The zone is the test's own: a rule
// given in TZ, never the machine's, and the instants are fixed, never today's.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "core/civil_time.h"
#include "platform/environment_variables.h"
#include "platform/local_time.h"

namespace korvel::platform {
namespace {

// 2021-01-15 12:00:00 UTC and 2021-07-15 12:00:00 UTC, and the start of summer time in central
// Europe that year: 2021-03-28 01:00:00 UTC.
constexpr std::int64_t kWinterNoon = 1610712000;
constexpr std::int64_t kSummerNoon = 1626350400;
constexpr std::int64_t kSpringForward = 1616893200;

TEST(LocalTimeContract, TheFieldsShownAreTheInstantMovedByItsOffset) {
  for (const std::int64_t at : {std::int64_t{0}, kWinterNoon, kSummerNoon, kSpringForward - 1,
                                kSpringForward, std::int64_t{4102444800}}) {
    SCOPED_TRACE(at);
    const std::optional<LocalTime> local = local_time_at(at);
    ASSERT_TRUE(local.has_value());
    EXPECT_LT(std::abs(local->utc_offset_seconds), std::int64_t{15} * 3600);
    EXPECT_EQ(local->civil, utc_civil_time(at + local->utc_offset_seconds));
  }
}

TEST(LocalTimeContract, AnInstantPastTheCalendarHasNoLocalTime) {
  EXPECT_FALSE(local_time_at(std::numeric_limits<std::int64_t>::max()).has_value());
  EXPECT_FALSE(local_time_at(std::numeric_limits<std::int64_t>::min()).has_value());
}

// TZ as the test sets it, and as it was again at its end.
class LocalTimeInAZoneOfTheTests : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names its zone by the system's own setting, never by TZ";
#endif
    before_ = environment_value("TZ");
  }
  void TearDown() override {
#ifndef _WIN32
    if (before_) {
      (void)set_environment_variable("TZ", *before_);
    } else {
      ::unsetenv("TZ");
    }
#endif
  }
  static void zone(const std::string& rule) {
    ASSERT_TRUE(set_environment_variable("TZ", rule));
  }

 private:
  std::optional<std::string> before_;
};

TEST_F(LocalTimeInAZoneOfTheTests, TheZoneNamedIsReadAtEachCallWithItsSummerRules) {
  zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Shown {
    std::int64_t at;
    CivilTime civil;
    std::int64_t offset;
  };
  for (const Shown& shown : {
           Shown{kWinterNoon, {2021, 1, 15, 13, 0, 0}, 3600},
           Shown{kSummerNoon, {2021, 7, 15, 14, 0, 0}, 7200},
           Shown{kSpringForward - 1, {2021, 3, 28, 1, 59, 59}, 3600},
           Shown{kSpringForward, {2021, 3, 28, 3, 0, 0}, 7200},
       }) {
    SCOPED_TRACE(shown.at);
    const auto local = local_time_at(shown.at);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->civil, shown.civil) << civil_minutes_text(local->civil);
    EXPECT_EQ(local->utc_offset_seconds, shown.offset);
  }
  zone("EST5EDT,M3.2.0,M11.1.0");
  const auto west = local_time_at(kWinterNoon);
  ASSERT_TRUE(west.has_value());
  EXPECT_EQ(west->utc_offset_seconds, -5 * 3600) << "west of Greenwich is negative";
  EXPECT_EQ(west->civil, (CivilTime{2021, 1, 15, 7, 0, 0}));
  zone("UTC0");
  const auto utc = local_time_at(kSummerNoon);
  ASSERT_TRUE(utc.has_value());
  EXPECT_EQ(utc->utc_offset_seconds, 0);
  EXPECT_EQ(utc->civil, utc_civil_time(kSummerNoon));
}

}  // namespace
}  // namespace korvel::platform
