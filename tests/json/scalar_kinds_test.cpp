/*
 * Checks how UUID, timestamp and base64 text is read and written, mostly through tables that pair
 * an input with its exact value or its exact error message. Accepted text goes through the parser
 * and back through the writer, so the two have to agree on one canonical form, while refused text
 * is reduced to its message by error_text. Longer sweeps cover whole ranges of days, seconds and
 * lengths. The quoted readers and the in-place base64 decoder are held to the answers of the
 * general parsers, and one table of faults serves both standard base64 decoders.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/base64.h"
#include "core/text/base64_in_place.h"
#include "protocol/json/scalar_readers.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/uuid_fault.h"

namespace korvel::json {
namespace {

using namespace std::literals;

// A result that unexpectedly succeeds becomes a marker string, so the caller's comparison fails
// with readable text and error() is not called on a result that holds a value.
template <class T>
std::string error_text(const Result<T>& result) {
  return result.ok() ? "<no error>" : result.error().message;
}

// Conversion to an unsigned byte is modulo 256, so the char `\xfb` gives 251 whether plain char is
// signed on the platform or not.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// --- UUID -------------------------------------------------------------------------------

constexpr std::string_view kCanonicalUuid = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// The bytes follow the order of the hex digits in kCanonicalUuid, with no group swapped for byte
// order: the first group, 67e55044, is 0x67, 0xe5, 0x50, 0x44.
constexpr std::array<std::uint8_t, 16> kUuidBytes = {
    0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};

TEST(Uuid, EveryTextFormReadsAsTheSameBytes) {
  const std::vector<std::string_view> forms = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",   "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",       "67E5504410b1426F9247BB680e5fe0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10B1-426f-9247-bb680e5fe0c8",
  };
  for (std::string_view form : forms) {
    SCOPED_TRACE(form);
    const auto uuid = parse_uuid(form);
    // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
    // when the form was refused.
    ASSERT_TRUE(uuid.ok()) << uuid.error().message;
    EXPECT_EQ(uuid->bytes, kUuidBytes);
    // Upper case, braces and the URN prefix are not remembered: the writer gives lower case with
    // hyphens for all the forms above.
    EXPECT_EQ(to_string(*uuid), kCanonicalUuid);
  }

  // The writer appends, so the text already in the string has to survive in front of the UUID.
  std::string out = "id=";
  append_uuid(out, Uuid{});
  EXPECT_EQ(out, "id=00000000-0000-0000-0000-000000000000");
}

TEST(Uuid, NamesTheReasonTextIsNotAUuid) {
  struct Case {
    std::string_view text;
    std::string_view reason;
  };
  // The table also fixes which fault wins when there are several. A wrong character comes before a
  // wrong length: the text with a trailing space is 37 long, yet it is reported for the space at
  // 36. The number of groups comes before their lengths, as in `67e5-5044-...`, where group 0 is
  // short as well. Braces are accepted only around the hyphenated form, so 32 bare digits in
  // braces fail with length 34.
  const std::vector<Case> cases = {
      {"", "invalid length: found 0"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: found 31"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c8 ", "invalid character: found ` ` at 36"},
      {" 67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found ` ` at 0"},
      {"67e55044-10b1-426g-9247-bb680e5fe0c8", "invalid character: found `g` at 17"},
      // Offsets count the braces and the URN prefix.
      {"{67e55044-10b1-426f-9247-bb680e5fe0cx}", "invalid character: found `x` at 36"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0zz", "invalid character: found `z` at 43"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `U` at 0"},
      {"67e55044-10b1-426f-92é7-bb680e5fe0c8", "invalid character: found `é` at 21"},
      {"67e55044-10b1-426f-92\xff-bb680e5fe0c8", "invalid character: found `\xEF\xBF\xBD` at 21"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8", "invalid character: found `{` at 0"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e5-5044-10b1-426f-9247-bb680e5fe0c8", "invalid group count: expected 5, found 6"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-92470-bb680e5fe0c8",
       "invalid group length in group 3: expected 4, found 5"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c}",
       "invalid group length in group 4: expected 12, found 11"},
      {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid length: found 34"},
      {"{}", "invalid length: found 2"},
  };
  // A character outside ASCII is quoted whole, as `é` is at 21, and a byte that is not valid UTF-8
  // is shown as the replacement character U+FFFD, whose three bytes are EF BF BD. The message
  // therefore stays valid UTF-8 even when the input is not.
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(parse_uuid(c.text)), "UUID parsing failed: " + std::string(c.reason))
        << c.text;
    // uuid_fault returns the bare reason, without the prefix the parser's message carries, and an
    // empty string for text that is a UUID. Both must agree on each case, so a change to one
    // wording has to be made in the other.
    EXPECT_EQ(uuid_fault(c.text), c.reason) << c.text;
  }
  EXPECT_EQ(uuid_fault("{67e55044-10b1-426f-9247-bb680e5fe0c8}"), "");
}

TEST(Uuid, FromBytesTakesExactlySixteen) {
  const auto uuid = uuid_from_bytes(kUuidBytes);
  ASSERT_TRUE(uuid.ok());
  EXPECT_EQ(to_string(*uuid), kCanonicalUuid);

  // Empty input, one byte short and one byte over: neither padding nor truncation is allowed to
  // make up sixteen.
  for (std::size_t size : {0u, 15u, 17u}) {
    const std::vector<std::uint8_t> bytes(size, 0xAB);
    EXPECT_EQ(
        error_text(uuid_from_bytes(bytes)),
        "UUID parsing failed: invalid length: expected 16 bytes, found " + std::to_string(size));
  }
}

// --- Timestamp ----------------------------------------------------------------------------

TEST(Timestamp, ReadsTheInstantInUtc) {
  struct Case {
    std::string_view text;
    // Seconds since 1970 in UTC, and nanoseconds counted forward from that second even before
    // 1970: half a second before the epoch is {-1, 500'000'000}, not {0, -500'000'000}.
    Timestamp expected;
    std::string_view canonical;
  };
  // An offset is subtracted from the written clock time: 09:00 at +01:00 is 08:00 in UTC, and
  // 23:59 at -23:59 lands on the next day at 23:58. A leap second has no second count of its own;
  // it is kept as the second before it with 1'000'000'000 added to the nanos, so 23:59:60.5 is
  // {1483228799, 1'500'000'000} and stays distinct from the midnight that follows.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", {0, 0}, "1970-01-01T00:00:00Z"},
      {"2024-05-01T12:00:00Z", {1714564800, 0}, "2024-05-01T12:00:00Z"},
      {"1969-12-31T23:59:59.5Z", {-1, 500'000'000}, "1969-12-31T23:59:59.500Z"},
      {"0000-01-01T00:00:00Z", {-62167219200, 0}, "0000-01-01T00:00:00Z"},
      {"2024-05-01T09:00:00+01:00", {1714550400, 0}, "2024-05-01T08:00:00Z"},
      {"2024-05-01t09:00:00+0100", {1714550400, 0}, "2024-05-01T08:00:00Z"},
      {"2024-05-01 09:00:00 +01 00", {1714550400, 0}, "2024-05-01T08:00:00Z"},
      {"2024-05-01T03:30:00-04:30", {1714550400, 0}, "2024-05-01T08:00:00Z"},
      {"2024-05-01T08:00:00utc", {1714550400, 0}, "2024-05-01T08:00:00Z"},
      {"2024-05-01T08:00:00 UtC  ", {1714550400, 0}, "2024-05-01T08:00:00Z"},
      {"2024-05-01T08:00:00z", {1714550400, 0}, "2024-05-01T08:00:00Z"},
      {"2024-05-01T00:30:00+01:00", {1714519800, 0}, "2024-04-30T23:30:00Z"},
      {"2024-05-01T23:59:00-23:59", {1714694280, 0}, "2024-05-02T23:58:00Z"},
      {"2024-02-29T12:00:00.25Z", {1709208000, 250'000'000}, "2024-02-29T12:00:00.250Z"},
      {"2000-02-29T00:00:00Z", {951782400, 0}, "2000-02-29T00:00:00Z"},
      // Digits past the ninth are dropped, not rounded.
      {"2024-05-01T12:00:00.0000019999Z", {1714564800, 1'999}, "2024-05-01T12:00:00.000001999Z"},
      {"2024-05-01T12:00:00.000001Z", {1714564800, 1'000}, "2024-05-01T12:00:00.000001Z"},
      {"2016-12-31T23:59:60Z", {1483228799, 1'000'000'000}, "2016-12-31T23:59:60Z"},
      {"2017-01-01T00:59:60.5+01:00", {1483228799, 1'500'000'000}, "2016-12-31T23:59:60.500Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_timestamp(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->seconds, c.expected.seconds);
    EXPECT_EQ(parsed->nanos, c.expected.nanos);
    EXPECT_EQ(to_string(*parsed), c.canonical);
    // The canonical text must parse to the same value, which shows that nothing was lost in
    // writing, the leap second included.
    const auto reread = parse_timestamp(c.canonical);
    ASSERT_TRUE(reread.ok()) << reread.error().message;
    EXPECT_EQ(*reread, *parsed);
  }
}

TEST(Timestamp, NamesTheReasonTextIsNotATimestamp) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The parser reports one of these four messages without an offset, so what the table pins is
  // which kind of fault is seen first.
  constexpr std::string_view kShort = "premature end of input";
  constexpr std::string_view kInvalid = "input contains invalid characters";
  constexpr std::string_view kTrailing = "trailing input";
  constexpr std::string_view kRange = "input is out of range";
  // Text that merely stops is premature, while a wrong character in a fixed place is invalid:
  // `12:00Z` has a Z where the colon before the seconds belongs. Anything after a complete zone is
  // trailing. Second 60 is a leap second, so 61 is the first value out of range, and 1900 is no
  // leap year because centuries need to be divisible by 400.
  const std::vector<Case> cases = {
      {"", kShort},
      {"2024-05-01", kShort},
      {"2024-05-01T12:00:00", kShort},
      {"2024-05-01T12:00:00.", kShort},
      {"2024-05-01T12:00:00+01", kShort},
      {"2024-05-01T12:00:00+01:0", kShort},
      {" 2024-05-01T12:00:00Z", kInvalid},
      {"2024-5-01T12:00:00Z", kInvalid},
      {"2024-05-01X12:00:00Z", kInvalid},
      {"2024-05-01T12:00Z", kInvalid},
      {"2024-05-01T12:00:00.Z", kInvalid},
      {"2024-05-01T12:00:00GMT", kInvalid},
      {"2024-05-01T12:00:00+01-00", kInvalid},
      {"2024-05-01T12:00:00ZZ", kTrailing},
      {"2024-05-01T12:00:00Z x", kTrailing},
      {"2024-05-01T12:00:00+01:00:00", kTrailing},
      {"2024-00-01T12:00:00Z", kRange},
      {"2024-13-01T12:00:00Z", kRange},
      {"2024-05-00T12:00:00Z", kRange},
      {"2024-05-32T12:00:00Z", kRange},
      {"2024-04-31T12:00:00Z", kRange},
      {"2023-02-29T12:00:00Z", kRange},
      {"1900-02-29T12:00:00Z", kRange},
      {"2024-05-01T24:00:00Z", kRange},
      {"2024-05-01T12:60:00Z", kRange},
      {"2024-05-01T12:00:61Z", kRange},
      {"2024-05-01T12:00:00+24:00", kRange},
      {"2024-05-01T12:00:00+01:60", kRange},
      // A field out of its own range is reported at once; a day past the end of its month
      // only once the text is complete.
      {"2024-13-01", kRange},
      {"2023-02-29T12:00", kShort},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(parse_timestamp(c.text)), c.message) << c.text;
  }
}

TEST(Timestamp, WritesYearsFractionsAndLeapSeconds) {
  struct Case {
    Timestamp timestamp;
    std::string_view text;
  };
  // Noon has zero seconds and minutes, so the fraction is the only part of the text that changes
  // in the cases that use it.
  constexpr std::int64_t kNoon = 1714564800;  // 2024-05-01T12:00:00Z
  // The fraction takes three, six or nine digits, the fewest that lose nothing: 250'000'000 needs
  // three, 120'003'000 needs six, and 1 needs nine. Years outside 0000 to 9999 carry a sign, so
  // one second past 9999 starts with `+10000` and one second before year 0 with `-0001`. Nanos of
  // 1'000'000'001 give second 60 and only the remaining 1 as fraction.
  const std::vector<Case> cases = {
      {{kNoon, 250'000'000}, "2024-05-01T12:00:00.250Z"},
      {{kNoon, 120'003'000}, "2024-05-01T12:00:00.120003Z"},
      {{kNoon, 1'000}, "2024-05-01T12:00:00.000001Z"},
      {{kNoon, 1}, "2024-05-01T12:00:00.000000001Z"},
      {{kNoon, 999'999'999}, "2024-05-01T12:00:00.999999999Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{253402300799, 0}, "9999-12-31T23:59:59Z"},
      {{253402300800, 0}, "+10000-01-01T00:00:00Z"},
      {{-62167219201, 0}, "-0001-12-31T23:59:59Z"},
      {{-62198755200, 0}, "-0001-01-01T00:00:00Z"},
      {{1483228799, 1'000'000'000}, "2016-12-31T23:59:60Z"},
      {{1483228799, 1'000'000'001}, "2016-12-31T23:59:60.000000001Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.timestamp), c.text);
  }

  // A default Timestamp is the epoch, and the text already in the string stays in front of it.
  std::string out = "at ";
  append_timestamp(out, Timestamp{});
  EXPECT_EQ(out, "at 1970-01-01T00:00:00Z");
}

// Every day from before 1970 to the year 2500, and then every few days up to 9999, written and
// read back: the writer's calendar arithmetic against the reader's own.
TEST(Timestamp, EveryDayWrittenReadsBackAsTheSameInstant) {
  constexpr std::int64_t kDay = 86'400;
  constexpr std::int64_t kLastDay = 2'932'896;  // 9999-12-31
  // The step is one day up to day 194'000 and 997 days after that, which keeps the sweep short
  // while still moving through different months and weekdays.
  for (std::int64_t day = -800; day <= kLastDay; day += day < 194'000 ? 1 : 997) {
    // The last second of the day sits next to midnight, so a slip of one second or more in the day
    // split would show as a wrong date. For negative days the sum is still the right instant: day
    // -1 gives -86'400 + 86'399 = -1.
    const Timestamp t{day * kDay + 86'399, 5'000'000};
    const auto back = parse_timestamp(to_string(t));
    ASSERT_TRUE(back.ok()) << to_string(t);
    // ASSERT ends the sweep at the first bad day, since a calendar mistake would otherwise be
    // reported for thousands of days.
    ASSERT_EQ(*back, t) << to_string(t);
  }
}

// Every second of a few days, each with a fraction of its own, against the calendar and clock of
// the standard library: each field of the text at each of its values, each fraction form, and
// nothing written past the room the writer is given.
TEST(Timestamp, WritesEveryClockFieldAtEachOfItsValues) {
  using namespace std::chrono;
  constexpr std::int64_t kDay = 86'400;
  const std::vector<sys_days> days = {
      sys_days{1970y / January / 1}, sys_days{2000y / February / 29},
      sys_days{2026y / December / 17}, sys_days{9999y / December / 31}};
  // Nanos, and the fraction each is written with: the shortest of three, six or nine digits.
  struct Fraction {
    std::uint32_t nanos;
    std::string_view text;
  };
  const std::vector<Fraction> fractions = {
      {0, ""},
      {1'000'000, ".001"},
      {123'000'000, ".123"},
      {999'000'000, ".999"},
      {100'000'000, ".100"},
      {1'000, ".000001"},
      {123'456'000, ".123456"},
      {999'999'000, ".999999"},
      {1, ".000000001"},
      {987'654'321, ".987654321"},
      {100'000'001, ".100000001"},
  };
  for (const sys_days day : days) {
    const year_month_day date{day};
    for (std::int64_t second = 0; second < kDay; ++second) {
      // There are eleven fractions, and 11 shares no factor with 60, so each value of the seconds
      // field meets each fraction within 660 seconds. Second 3661, for example, takes index 3661 %
      // 11 = 9 and is expected as `01:01:01.987654321Z`.
      const Fraction& fraction = fractions[static_cast<std::size_t>(second) % fractions.size()];
      const Timestamp t{day.time_since_epoch().count() * kDay + second, fraction.nanos};
      char expected[64];
      // The fraction is copied into a std::string because `%s` needs a terminated string, which a
      // string_view does not promise; the temporary lives until the call returns.
      std::snprintf(expected, sizeof expected, "%04d-%02u-%02uT%02d:%02d:%02d%sZ",
                    static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                    static_cast<unsigned>(date.day()), static_cast<int>(second / 3600),
                    static_cast<int>(second / 60 % 60), static_cast<int>(second % 60),
                    std::string(fraction.text).c_str());
      // One element more than the writer is given, filled with a mark that does not occur in a
      // timestamp. If the last element still holds the mark afterwards, the writer did not touch
      // the byte just past kMaxTimestampText.
      std::array<char, kMaxTimestampText + 1> room;
      room.fill('#');
      // The writer returns the position after its last character, so the length comes from the two
      // pointers and not from a terminator.
      const char* end = put_timestamp(room.data(), t);
      ASSERT_EQ(std::string_view(room.data(), static_cast<std::size_t>(end - room.data())),
                expected);
      ASSERT_EQ(room.back(), '#') << expected;
    }
  }
}

// --- The forms nodes write, read where the text stands -------------------------------------

struct QuotedCase {
  // Starts at the opening quote and may run on past the closing one, as it would in the middle of
  // a document.
  std::string_view text;
  std::size_t taken;  // 0: left to the general reader
};

template <class T, std::size_t N>
void expect_taken_whole(const QuotedCase (&cases)[N],
                        std::size_t (*read_quoted)(const char*, std::size_t, T&),
                        Result<T> (*parse)(std::string_view)) {
  // A count other than 0 includes both quotes, so the text between them is substr(1, taken - 2):
  // 38 taken leaves the 36 characters of a UUID for the general parser. When 0 is returned, `read`
  // is not looked at, as nothing is promised about its value.
  for (const auto& c : cases) {
    T read;
    const std::size_t taken = read_quoted(c.text.data(), c.text.size(), read);
    EXPECT_EQ(taken, c.taken) << c.text;
    if (taken != 0) {
      EXPECT_EQ(read, *parse(c.text.substr(1, taken - 2))) << c.text;
    }
  }
}

// A JSON string in the canonical form is taken whole, closing quote included, as the value the
// general parser reads from it; anything else, cut short or merely close to it, is not taken.
TEST(CanonicalForms, QuotedTextIsTakenWholeOrNotAtAll) {
  // Upper-case digits are taken, but the form without hyphens is left over although the general
  // parser reads it. A backslash anywhere means the quoted bytes are not the final text, and in
  // the case ending in `\"` the quote is escaped and does not close the string. The case with 0x80
  // is not a raw literal because it needs that byte itself.
  const QuotedCase uuids[] = {
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c8")", 38},
      {R"("67E55044-10B1-426F-9247-BB680E5FE0C8","x")", 38},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c8)", 0},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c8x")", 0},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c")", 0},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0cg")", 0},
      {R"("67e55044_10b1-426f-9247-bb680e5fe0c8")", 0},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0\8")", 0},
      {"\"67e55044-10b1-426f-9247-bb680e5fe0c\x80\"", 0},
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c8\")", 0},
      {R"("67e5504410b1426f9247bb680e5fe0c8")", 0},
      {R"(67e55044-10b1-426f-9247-bb680e5fe0c8")", 0},
  };
  expect_taken_whole(uuids, read_quoted_canonical_uuid, parse_uuid);
  // Only upper-case T and Z without an offset are taken; lower case, a space, `+00:00`, second 60
  // and a tenth fraction digit are left over, though the general parser has rules for them. Dates
  // are checked against the length of the month, so 1900-02-29 is not taken and 2000-02-29 is. The
  // characters `/` and `:` stand directly below and above the digits in ASCII and catch a range
  // check that is off by one.
  const QuotedCase times[] = {
      {R"("2026-12-01T10:30:00Z")", 22},
      {R"("2026-12-17T09:12:45.123Z"})", 26},
      {R"("2026-12-17T09:12:45.123456789Z")", 32},
      {R"("2026-12-17T09:12:45.1234567891Z")", 0},
      {R"("2026-12-17T09:12:45.Z")", 0},
      {R"("2026-12-17T09:12:45.12")", 0},
      {R"("2026-12-17T09:12:45.12Z)", 0},
      {R"("2026-12-01T10:30:00Z)", 0},
      {R"("2026-12-01T10:30:00Zx")", 0},
      {R"("2026-12-01T10:30:00z")", 0},
      {R"("2026-12-01t10:30:00Z")", 0},
      {R"("2026-12-01 10:30:00Z")", 0},
      {R"("2026-12-01T10:30:00+00:00")", 0},
      {R"("2026-12-01T10:30:60Z")", 0},
      {R"("2026-12-01T24:00:00Z")", 0},
      {R"("2026-12-01T10:60:00Z")", 0},
      {R"("2026-13-01T10:30:00Z")", 0},
      {R"("2026-00-01T10:30:00Z")", 0},
      {R"("2026-12-00T10:30:00Z")", 0},
      {R"("2026-12-32T10:30:00Z")", 0},
      {R"("2026-11-31T10:30:00Z")", 0},
      {R"("2023-02-29T10:30:00Z")", 0},
      {R"("2024-02-29T10:30:00Z")", 22},
      {R"("2000-02-29T10:30:00Z")", 22},
      {R"("1900-02-29T10:30:00Z")", 0},
      {R"("0000-03-01T00:00:00Z")", 22},
      {R"("9999-12-31T23:59:59.999999999Z")", 32},
      {R"("2026-12-01T10:3:00Z")", 0},
      {R"("2026-12-01T10:30:0/Z")", 0},
      {R"("2026-12-01T10:30:0:Z")", 0},
      {R"("2026/12-01T10:30:00Z")", 0},
      {R"("\u0032026-12-01T10:30:00Z")", 0},
  };
  expect_taken_whole(times, read_quoted_canonical_timestamp, parse_timestamp);
}

// --- Base64 -------------------------------------------------------------------------------

TEST(Base64, MatchesKnownEncodings) {
  struct Case {
    std::string_view bytes;
    std::string_view standard;
    std::string_view url;
  };
  // The bytes fb ff split into 111110, 111111 and 1111 filled up with 00, which are the values 62,
  // 63 and 60: the first two are the symbols that differ between the alphabets. The long case runs
  // through all 64 symbols in order, and its `sv` suffix is needed because the first byte is zero,
  // where a plain literal would end.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {"\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71"
       "\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e"
       "\xbb\xf3\xdf\xbf"sv,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    const std::vector<std::uint8_t> bytes = bytes_of(c.bytes);
    EXPECT_EQ(base64_encode(bytes), c.standard);
    EXPECT_EQ(base64url_encode_unpadded(bytes), c.url);
    const auto standard = base64_decode(c.standard);
    ASSERT_TRUE(standard.ok()) << standard.error().message;
    EXPECT_EQ(*standard, bytes);
    const auto url = base64url_decode_unpadded(c.url);
    ASSERT_TRUE(url.ok()) << url.error().message;
    EXPECT_EQ(*url, bytes);
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
  std::vector<std::uint8_t> data(300);
  // 167 is odd, so the first 256 elements are all different modulo 256 and each byte value occurs:
  // 13, 180, 91 and so on.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 167 + 13);
  // Lengths from 0 to 300 pass through each remainder modulo 3 many times, which covers the full
  // group and the tails of one and two bytes.
  for (std::size_t length = 0; length <= data.size(); ++length) {
    const std::span<const std::uint8_t> slice(data.data(), length);
    const std::vector<std::uint8_t> expected(slice.begin(), slice.end());
    const auto standard = base64_decode(base64_encode(slice));
    ASSERT_TRUE(standard.ok()) << length << ": " << standard.error().message;
    EXPECT_EQ(*standard, expected) << length;
    const auto url = base64url_decode_unpadded(base64url_encode_unpadded(slice));
    ASSERT_TRUE(url.ok()) << length << ": " << url.error().message;
    EXPECT_EQ(*url, expected) << length;
  }
}

// The messages give the offending symbol as its decimal byte value and its offset from 0, so 61 is
// `=` and 10 is a newline.
struct DecodeFailure {
  std::string_view text;
  std::string_view message;
};

// Standard texts that do not decode, each with the fault named.
const std::vector<DecodeFailure>& standard_decode_failures() {
  // A single stray character after the padding is blamed itself, but with two of them the blame
  // moves to the first `=`: `Zg==` with one newline fails at 4, with two at 2. `Zh==` fails
  // because one byte uses only the top two bits of the second symbol, and `h` has value 33, binary
  // 100001, with a stray bit in the rest; `g`, value 32, has none. The table is static, so the
  // reference returned stays valid for both tests that use it.
  static const std::vector<DecodeFailure> cases = {
      {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
      {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
      {"Zg==\n", "Invalid symbol 10, offset 4."},
      {"Zm8=!", "Invalid symbol 33, offset 4."},
      {"Zg==\n\n", "Invalid symbol 61, offset 2."},
      {"Zm9v-_8=", "Invalid symbol 45, offset 4."},
      {"=Zg=", "Invalid symbol 61, offset 0."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9vZ=g=", "Invalid symbol 61, offset 5."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zg=!", "Invalid symbol 61, offset 2."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"Zm9vYmFy====", "Invalid symbol 61, offset 8."},
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm9vYmE", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9vYm9=", "Invalid last symbol 57, offset 6."},
      // Padding is judged before the stray bits of the last symbol.
      {"Zh", "Invalid padding"},
  };
  return cases;
}

TEST(Base64, StandardDecodeNamesTheFirstFault) {
  const std::vector<DecodeFailure>& cases = standard_decode_failures();
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(base64_decode(c.text)), c.message) << c.text;
  }
}

// Decoding over the text's own bytes gives what the copying decode gives, at every length and for
// every fault; a text that does not decode is left as it was.
TEST(Base64, InPlaceDecodeMatchesTheCopyingOne) {
  std::vector<std::uint8_t> data(300);
  // Another odd factor than in the round-trip test, so the same lengths are tried over different
  // bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (std::size_t length = 0; length <= data.size(); ++length) {
    std::string text = base64_encode(std::span<const std::uint8_t>(data.data(), length));
    const auto decoded = base64_decode_in_place(text);
    ASSERT_TRUE(decoded.ok()) << length << ": " << decoded.error().message;
    // The string keeps its size; the returned count tells how many bytes at its front are decoded.
    // For three bytes, four characters go in and the count is 3.
    ASSERT_EQ(*decoded, length);
    EXPECT_EQ(std::vector<std::uint8_t>(text.begin(), text.begin() + static_cast<long>(length)),
              std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<long>(length)))
        << length;
  }
  for (const auto& c : standard_decode_failures()) {
    std::string text(c.text);
    EXPECT_EQ(error_text(base64_decode_in_place(text)), c.message) << c.text;
    // Some faults come after symbols that decode well, such as the newline after `Zm9vYmFy`, and
    // even then the text must come back with none of its characters overwritten.
    EXPECT_EQ(text, c.text);
  }
}

TEST(Base64, UrlDecodeRefusesPaddingAndTheStandardAlphabet) {
  // Complete padding gets a message of its own, while a lone `=` after one symbol counts as a
  // wrong symbol. `Zh` reports its stray bits here, where the standard decoder complains about
  // missing padding first.
  const std::vector<DecodeFailure> cases = {
      {"Zg==", "Invalid padding"},
      {"Zm8=", "Invalid padding"},
      {"Z=", "Invalid symbol 61, offset 1."},
      {"+_8", "Invalid symbol 43, offset 0."},
      {"Zm9v/w", "Invalid symbol 47, offset 4."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zh", "Invalid last symbol 104, offset 1."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(base64url_decode_unpadded(c.text)), c.message) << c.text;
  }
}

}  // namespace
}  // namespace korvel::json
