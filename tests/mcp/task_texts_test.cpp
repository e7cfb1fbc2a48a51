// The texts a task's schedule and a timed pause are typed as: exact words, the cron form with
// underscores for spaces, whole numbers at the edges of their range, and the messages of the
// texts refused.

#include <gtest/gtest.h>

#include <string>

#include "client/commands/task_text.h"
#include "client/tasks/schedule.h"
#include "protocol/codec/json_io.h"

namespace korvel {
namespace {

// Success and refusal both become one string, either the schedule's JSON or "error: " and the
// message, so a single table covers the two outcomes. The words are matched exactly: "Once" and
// "once " with a trailing space are refused. "cron:" with nothing after it is accepted, so the
// expression itself is not judged at this step.
TEST(TaskTexts, Schedules) {
  // This one message answers every refused value after "interval:", whether zero, empty, negative,
  // followed by a unit or past the 64-bit range: 18446744073709551615 is taken and one more is
  // refused.
  const std::string interval = "error: interval value must be a positive integer of seconds";
  const auto invalid = [](std::string_view text) {
    return "error: invalid schedule '" + std::string(text) +
           "': use 'once', 'cron:<expr>' (underscores as spaces), or 'interval:<secs>'";
  };
  const struct {
    std::string text, expected;
  } cases[] = {
      {"once", R"({"type":"one_shot"})"},
      {"cron:0_0_*_*_*_*", R"({"type":"cron","expression":"0 0 * * * *"})"},
      {"cron:0 0 7 * * *", R"({"type":"cron","expression":"0 0 7 * * *"})"},
      {"cron:", R"({"type":"cron","expression":""})"},
      {"interval:300", R"({"type":"interval","seconds":300})"},
      {"interval:+300", R"({"type":"interval","seconds":300})"},
      {"interval:18446744073709551615", R"({"type":"interval","seconds":18446744073709551615})"},
      {"interval:18446744073709551616", interval},
      {"interval:0", interval},
      {"interval:", interval},
      {"interval:-5", interval},
      {"interval:5s", interval},
      {"Once", invalid("Once")},
      {"ONCE", invalid("ONCE")},
      {"once ", invalid("once ")},
      {"every:5", invalid("every:5")},
      {"", invalid("")},
  };
  for (const auto& c : cases) {
    const auto schedule = tasks::parse_task_schedule(c.text);
    EXPECT_EQ(schedule ? codec::to_json_text(*schedule) : "error: " + schedule.error().message,
              c.expected)
        << c.text;
  }
}

// The unit letter multiplies the number: 30m is 30 * 60 = 1800 and 1w is 7 * 86400 = 604800. The
// unit is required and lower case. The two long numbers differ by one second and so mark the upper
// limit exactly.
TEST(TaskTexts, PauseLengths) {
  const struct {
    std::string text;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"30m", 1800},
      {"2h", 7200},
      {"7d", 604800},
      {"1w", 604800},
      {"+5s", 5},
      {"9223372036854775s", 9223372036854775ULL},
      {"9223372036854776s", std::nullopt},
      {"0s", std::nullopt},
      {"-5m", std::nullopt},
      {"2H", std::nullopt},
      {"2", std::nullopt},
      {"h", std::nullopt},
      {"m5", std::nullopt},
      {"1.5h", std::nullopt},
      {"", std::nullopt},
      {"5\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto length = commands::parse_pause_duration(c.text);
    // ASSERT leaves the test at the first wrong outcome, which keeps the lines after it from
    // reading a value or an error that is not there.
    if (c.seconds) {
      ASSERT_TRUE(length) << c.text;
      EXPECT_EQ(*length, *c.seconds) << c.text;
    } else {
      ASSERT_FALSE(length) << c.text;
      EXPECT_EQ(length.error().message,
                "invalid duration '" + c.text + "': use a number with s, m, h, d or w, e.g. 2h");
    }
  }
}

}  // namespace
}  // namespace korvel
