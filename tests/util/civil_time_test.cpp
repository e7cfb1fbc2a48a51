// The UTC calendar reckoned without the C library, held against the C library's own: the fields
// of every kind of instant (around 1970, the years 0 and 9999, before the calendar's start, far
// past 9999) and the minutes text as its "%Y-%m-%d %H:%M" writes it.
#include "core/civil_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

namespace korvel {
namespace {

struct LibraryTime {
  CivilTime civil;
  std::string minutes;
};

LibraryTime by_the_c_library(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm fields{};
  EXPECT_NE(::gmtime_r(&t, &fields), nullptr) << seconds;
  char text[64] = "";
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &fields);
  return {CivilTime{std::int64_t{fields.tm_year} + 1900, static_cast<unsigned>(fields.tm_mon + 1),
                    static_cast<unsigned>(fields.tm_mday), static_cast<unsigned>(fields.tm_hour),
                    static_cast<unsigned>(fields.tm_min), static_cast<unsigned>(fields.tm_sec)},
          text};
}

TEST(UtcCivilTime, AgreesWithTheCLibraryOnEveryKindOfInstant) {
  std::vector<std::int64_t> instants = {
      0,
      -1,
      1,
      86'399,
      86'400,
      951'782'400,      // 2000-02-29, a leap day of a year divisible by 400
      4'107'542'400,    // 2100-03-01, in a year divisible by 100 without a leap day
      -62'167'219'200,  // 0000-01-01
      -62'167'219'201,  // the last second of the year -1
      -62'135'596'800,  // 0001-01-01
      -30'610'224'000,  // 1000-01-01
      -30'610'224'001,  // the last second of 999
      253'402'300'799,  // 9999-12-31T23:59:59
      253'402'300'800,  // 10000-01-01
      -99'999'999'999,
      8'210'266'876'800,   // 262143-01-01
      -8'334'601'228'801,  // the last second of the year -262144
  };
  std::mt19937_64 random(20260101);
  // Within the years the C library's fields hold, whatever the instant's size.
  std::uniform_int_distribution<std::int64_t> any_year(-60'000'000'000'000, 60'000'000'000'000);
  std::uniform_int_distribution<std::int64_t> near_now(-5'000'000'000, 5'000'000'000);
  for (int i = 0; i < 2000; ++i) {
    instants.push_back(any_year(random));
    instants.push_back(near_now(random));
  }
  for (const std::int64_t seconds : instants) {
    const LibraryTime expected = by_the_c_library(seconds);
    const CivilTime civil = utc_civil_time(seconds);
    EXPECT_EQ(civil, expected.civil) << seconds;
    EXPECT_EQ(civil_minutes_text(civil), expected.minutes) << seconds;
  }
}

TEST(UtcCivilTime, MinutesTextWritesTheYearAsAPlainNumber) {
  const struct {
    CivilTime time;
    const char* text;
  } cases[] = {
      {{2026, 3, 1, 8, 5, 59}, "2026-03-01 08:05"},  {{999, 1, 2, 0, 0, 0}, "999-01-02 00:00"},
      {{0, 1, 1, 0, 0, 0}, "0-01-01 00:00"},         {{-1, 12, 31, 23, 59, 0}, "-1-12-31 23:59"},
      {{10000, 1, 1, 0, 0, 0}, "10000-01-01 00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(civil_minutes_text(c.time), c.text);
}

TEST(UtcCivilTime, EverySixtyFourBitInstantHasADate) {
  const CivilTime last = utc_civil_time(INT64_MAX);
  EXPECT_EQ(last, (CivilTime{292'277'026'596, 12, 4, 15, 30, 7}));
  const CivilTime first = utc_civil_time(INT64_MIN);
  EXPECT_EQ(first, (CivilTime{-292'277'022'657, 1, 27, 8, 29, 52}));
}

}  // namespace
}  // namespace korvel
