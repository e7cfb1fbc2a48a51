// The time tools' readers and results, in the zone of Berlin (TZ), whose clocks skip 02:00 to
// 03:00 on 2026-03-29 and repeat 02:00 to 03:00 on 2026-10-25: wall-clock times, ranges, an
// entry's times, projects, tags and colours, and whose entries count for how many minutes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "client/mcp/families/time/time_args.h"
#include "client/mcp/families/time/time_results.h"
#include "client/tool_framework/tool_args.h"
#include "protocol/json/value.h"

namespace korvel::mcp {
namespace {

// GoogleTest runs an environment's SetUp before the first test, so the zone is in place before any
// test body converts a wall-clock time. The setting holds for the whole process, and every
// expected UTC time below depends on it.
class BerlinClock : public ::testing::Environment {
 public:
  void SetUp() override {
    // The last argument overwrites a TZ already set on the machine. tzset then makes the C library
    // read the variable again; a changed variable alone need not reach conversions made
    // afterwards.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};
// Registration happens while globals are initialised, ahead of the test run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may.
const auto* const kBerlin = ::testing::AddGlobalTestEnvironment(new BerlinClock);

// A text that is not JSON marks the test as failed but still returns an empty value, so the caller
// carries on.
json::Value args(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

// A tool's typed arguments as its server reads them from the call's text.
template <class Args>
Args tool_args(Result<Args, tool_framework::ToolArgError> (*read)(const json::Value&),
               std::string_view text) {
  // The text passes through the JSON parser and then the tool's own reader, so cases can hold
  // values of the wrong type just as a caller could send them. Args is deduced from the reader
  // passed in.
  auto read_args = read(args(text));
  EXPECT_TRUE(read_args) << text;  // every time tool judges its arguments itself
  return std::move(*read_args);
}

// What the tools given an entry's times read them as: the create tool without defaults, the
// update tool with them.
Result<EntryTimes> entry_times(std::string_view text, const std::optional<EntryTimes>& defaults) {
  // The two tools read into their own argument types, and entry_time_fields brings either to the
  // form read_entry_times takes. Absent defaults therefore choose both the reader and the stricter
  // rules of creation, where a start is required.
  if (!defaults) {
    return read_entry_times(
        entry_time_fields(tool_args(&time_tools::read_time_entry_create_args, text)), defaults);
  }
  return read_entry_times(
      entry_time_fields(tool_args(&time_tools::read_time_entry_update_args, text)), defaults);
}

// Reading the arguments succeeds even when the tags are bad; the refusal comes out only when
// judged is applied to the field.
Result<std::vector<std::string>> read_tool_tags(std::string_view text) {
  return tool_framework::judged(tool_args(&time_tools::read_timer_start_args, text).tags);
}

Result<std::optional<std::string>> read_tool_color(std::string_view text) {
  // The mcp:: is needed. Qualified lookup prefers what the namespace declares itself over its
  // unnamed namespace, so the call reaches the tool's function and not this helper of the same
  // name. The three helpers further down that share a name with their function rely on the same
  // rule.
  return mcp::read_tool_color(tool_args(&time_tools::read_time_project_create_args, text).color);
}

// There are three outcomes to tell apart: an error for a malformed id, an empty optional for none
// given, and the id itself.
Result<std::optional<json::Uuid>> read_entry_id(std::string_view text) {
  return tool_framework::read_tool_uuid_arg(
      tool_args(&time_tools::read_timer_stop_args, text).entry_id, "entry_id");
}

Result<proto::TimeProject> read_new_time_project(std::string_view text,
                                                 const std::vector<proto::TimeProject>& projects,
                                                 const json::Uuid& id, const json::Timestamp& now) {
  return mcp::read_new_time_project(tool_args(&time_tools::read_time_project_create_args, text),
                                    projects, id, now);
}

// The project is taken by value and moved on, so the caller's copy stays as it was and a test can
// apply several changes to the same starting project.
Result<proto::TimeProject> apply_time_project_changes(proto::TimeProject project,
                                                      std::string_view text) {
  return mcp::apply_time_project_changes(
      std::move(project), tool_args(&time_tools::read_time_project_update_args, text));
}

Result<proto::TimeEntry> apply_time_entry_changes(proto::TimeEntry entry, std::string_view text,
                                                  const std::vector<proto::TimeProject>& projects) {
  return mcp::apply_time_entry_changes(
      std::move(entry), tool_args(&time_tools::read_time_entry_update_args, text), projects);
}

json::Timestamp at(std::string_view rfc3339) {
  auto time = json::parse_timestamp(rfc3339);
  EXPECT_TRUE(time) << rfc3339;
  return time ? *time : json::Timestamp{};
}

// Turning a result into text lets one table hold expected times and expected errors side by side.
std::string text_of(const Result<json::Timestamp>& time) {
  return time ? json::to_string(*time) : "error: " + time.error().full_text();
}

json::Uuid uuid(std::string_view text) {
  return *json::parse_uuid(text);
}

// A time with an offset is converted by that offset; one without is read in the machine's zone. On
// 2026-03-29 the times from 02:00 up to 03:00 are refused, not shifted, and 03:00 is the first
// valid one again, at UTC+2, hence 01:00Z. On 2026-10-25 03:00 is already back at UTC+1, hence
// 02:00Z. A bare date is refused here, though parse_range_bound takes it.
TEST(TimeArgs, TimesWithAnOffsetOrOnThisMachinesClock) {
  // The refused text is quoted unchanged in front of this ending, with its trailing space if it
  // has one.
  const std::string not_a_time = " is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00";
  const struct {
    std::string text, expected;
  } cases[] = {
      {"2026-11-09T09:00:00+01:00", "2026-11-09T08:00:00Z"},
      {"2026-11-09T08:00:00Z", "2026-11-09T08:00:00Z"},
      {"2026-11-09T08:00:00.5Z", "2026-11-09T08:00:00.500Z"},
      {"2026-11-09T09:00", "2026-11-09T08:00:00Z"},     // winter: one hour ahead of UTC
      {"2026-07-09T09:00:30", "2026-07-09T07:00:30Z"},  // summer: two
      {"2026-11-09 09:00", "2026-11-09T08:00:00Z"},
      {"2026-11-09 09:00:00", "2026-11-09T08:00:00Z"},
      // Clocks turned back at 03:00: the first 02:30 is the one still in summer time.
      {"2026-10-25T02:30", "2026-10-25T00:30:00Z"},
      {"2026-10-25T03:00", "2026-10-25T02:00:00Z"},
      {"2026-03-29T02:30", "error: 2026-03-29 02:30:00 does not exist in this machine's time zone"},
      {"2026-03-29 02:00:00",
       "error: 2026-03-29 02:00:00 does not exist in this machine's time zone"},
      {"2026-03-29T03:00", "2026-03-29T01:00:00Z"},
      {"2026-11-09 9am", "error: '2026-11-09 9am'" + not_a_time},
      {"", "error: ''" + not_a_time},
      {"2026-02-29T10:00", "error: '2026-02-29T10:00'" + not_a_time},
      {"2026-11-09T24:00", "error: '2026-11-09T24:00'" + not_a_time},
      {"2026-11-09", "error: '2026-11-09'" + not_a_time},
      {"2026-11-09T09:00:00 ", "error: '2026-11-09T09:00:00 '" + not_a_time},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(parse_tool_time(c.text)), c.expected) << c.text;
  }
}

// Midnight in Berlin in November is 23:00 UTC of the day before, so 2026-11-03 as a start gives
// 2026-11-02T23:00:00Z.
TEST(TimeArgs, DatesAsRangeBoundsAreLocalMidnights) {
  EXPECT_EQ(text_of(parse_range_bound("2026-11-03", false)), "2026-11-02T23:00:00Z");
  // As an end the whole day counts, up to the next midnight.
  EXPECT_EQ(text_of(parse_range_bound("2026-11-03", true)), "2026-11-03T23:00:00Z");
  // The next midnight is in the new year: 2027-01-01 00:00 in Berlin is still 2026-12-31 in UTC.
  EXPECT_EQ(text_of(parse_range_bound("2026-12-31", true)), "2026-12-31T23:00:00Z");
  // This day has only 23 hours. It starts at 23:00Z on the 28th and the next midnight, now at
  // UTC+2, is 22:00Z on the 29th; adding 24 hours to the start would land an hour late.
  EXPECT_EQ(text_of(parse_range_bound("2026-03-29", true)), "2026-03-29T22:00:00Z");
  // A bound that carries a time is taken as it stands, even as an end; only a bare date is
  // extended to the next midnight.
  EXPECT_EQ(text_of(parse_range_bound("2026-11-03T10:00", true)), "2026-11-03T09:00:00Z");
}

// With neither bound given the range is the seven days up to now. A null, a blank string or a
// value of the wrong type counts as not given. The end must be strictly later than the start. When
// both bounds are bad the error names "to", so that one is judged first.
TEST(TimeArgs, Ranges) {
  const json::Timestamp now = at("2026-11-10T12:00:00Z");
  const struct {
    std::string arguments, expected;
  } cases[] = {
      {"{}", "2026-11-03T12:00:00Z..2026-11-10T12:00:00Z"},
      {R"({"to": 5, "from": null})", "2026-11-03T12:00:00Z..2026-11-10T12:00:00Z"},
      {R"({"to": "  "})", "2026-11-03T12:00:00Z..2026-11-10T12:00:00Z"},
      {R"({"from": "2026-11-03", "to": "2026-11-03"})",
       "2026-11-02T23:00:00Z..2026-11-03T23:00:00Z"},
      {R"({"from": "2026-11-01T00:00:00Z", "to": "2026-11-01T00:00:00Z"})",
       "error: to must be after from"},
      {R"({"from": "2025-11-01T00:00:00Z", "to": "2026-11-02T00:00:00Z"})",
       "2025-11-01T00:00:00Z..2026-11-02T00:00:00Z"},  // 366 days exactly
      {R"({"from": "2025-11-01T00:00:00Z", "to": "2026-11-02T00:00:00.000000001Z"})",
       "error: the range is longer than 366 days; list it in parts"},
      {R"({"from": "soon", "to": "later"})",
       "error: to: 'later' is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00"},
      {R"({"from": "soon"})",
       "error: from: 'soon' is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00"},
  };
  for (const auto& c : cases) {
    // Now is passed in as a fixed time, so the default range can be compared exactly.
    const auto range =
        read_time_range(tool_args(&time_tools::read_time_entries_args, c.arguments), now);
    const std::string got = range ? json::to_string(range->from) + ".." + json::to_string(range->to)
                                  : "error: " + range.error().full_text();
    EXPECT_EQ(got, c.expected) << c.arguments;
  }
}

// Creation needs a start and exactly one of end and duration. A duration may run from 1 to 10080
// minutes, which is 7 * 1440 and so moves the end by a week. Zero and 10081 get the message about
// the range, while -5, 30.5 and "30" get the one about whole minutes. An end equal to the start is
// allowed, unlike in a listing's range.
TEST(TimeArgs, EntryTimesOnCreateAndUpdate) {
  const std::optional<EntryTimes> create;
  // An entry without an end is a running timer. As defaults it shows that an update leaves the end
  // open unless an end or a duration is passed.
  const EntryTimes running{at("2026-11-09T08:00:00Z"), std::nullopt};
  // Moving only the start keeps this end, not the length: a new start of 09:30Z falls after the
  // kept 09:00Z and is refused. With a duration of 60 the kept end is replaced, giving 09:30Z to
  // 10:30Z.
  const EntryTimes finished{at("2026-11-09T08:00:00Z"), at("2026-11-09T09:00:00Z")};
  const struct {
    std::string arguments;
    std::optional<EntryTimes> defaults;
    std::string expected;
  } cases[] = {
      {R"({"start": "2026-11-09T09:00", "duration_minutes": 30})", create,
       "2026-11-09T08:00:00Z..2026-11-09T08:30:00Z"},
      {R"({"start": "2026-11-09T09:00", "duration_minutes": 10080})", create,
       "2026-11-09T08:00:00Z..2026-11-16T08:00:00Z"},
      {R"({"start": "2026-11-09T08:00:00Z", "end": "2026-11-09T08:00:00Z"})", create,
       "2026-11-09T08:00:00Z..2026-11-09T08:00:00Z"},
      {R"({"start": "2026-11-09T08:00:00Z"})", create, "error: pass end or duration_minutes"},
      {R"({"end": "2026-11-09T08:00:00Z"})", create, "error: start is required"},
      {R"({"start": 7, "end": 8})", create, "error: start must be a string"},
      {R"({"start": "2026-11-09T08:00:00Z", "end": 8})", create, "error: end must be a string"},
      {R"({"start": "2026-11-09T08:00:00Z", "duration_minutes": 0})", create,
       "error: duration_minutes must be between 1 and 10080"},
      {R"({"start": "2026-11-09T08:00:00Z", "duration_minutes": 10081})", create,
       "error: duration_minutes must be between 1 and 10080"},
      {R"({"start": "2026-11-09T08:00:00Z", "duration_minutes": 30.5})", create,
       "error: duration_minutes must be a whole number of minutes"},
      {R"({"start": "2026-11-09T08:00:00Z", "duration_minutes": -5})", create,
       "error: duration_minutes must be a whole number of minutes"},
      {R"({"start": "2026-11-09T08:00:00Z", "duration_minutes": "30"})", create,
       "error: duration_minutes must be a whole number of minutes"},
      {R"({"start": "2026-11-09T08:00:00Z", "end": "2026-11-09T09:00:00Z",
           "duration_minutes": 5})",
       create, "error: pass end or duration_minutes, not both"},
      {R"({"start": "2026-11-09T08:00:00Z", "end": "2026-11-09T07:59:59Z"})", create,
       "error: the entry would end before it starts"},
      // A bad start is reported before a bad end.
      {R"({"start": "x", "end": "y"})", create,
       "error: 'x' is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00"},
      // On update omitted times keep the entry's own; a duration counts from the start.
      {R"({"duration_minutes": 15})", running, "2026-11-09T08:00:00Z..2026-11-09T08:15:00Z"},
      {"{}", running, "2026-11-09T08:00:00Z..running"},
      {R"({"description": "x"})", finished, "2026-11-09T08:00:00Z..2026-11-09T09:00:00Z"},
      {R"({"start": "2026-11-09T09:30:00Z"})", finished,
       "error: the entry would end before it starts"},
      {R"({"start": "2026-11-09T10:30", "duration_minutes": 60})", finished,
       "2026-11-09T09:30:00Z..2026-11-09T10:30:00Z"},
  };
  for (const auto& c : cases) {
    const auto times = entry_times(c.arguments, c.defaults);
    std::string got;
    if (!times) {
      got = "error: " + times.error().full_text();
    } else {
      // A missing end is written as a word, so a running entry cannot be mistaken for one with
      // some default end.
      got = json::to_string(times->start) + ".." +
            (times->end ? json::to_string(*times->end) : "running");
    }
    EXPECT_EQ(got, c.expected) << c.arguments;
  }
}

// Tags are kept exactly as sent: spaces, empty strings and duplicates all stay. A null counts as
// no tags, but any other value that is not an array of strings is refused.
TEST(TimeArgs, TagsColoursAndEntryIds) {
  const auto tags = read_tool_tags(R"({"tags": [" a ", "", " a "]})");
  ASSERT_TRUE(tags);
  EXPECT_EQ(*tags, (std::vector<std::string>{" a ", "", " a "}));
  EXPECT_TRUE(read_tool_tags(R"({"tags": null})")->empty());
  // This list has two faults: the number 1 at its front and, with the twenty strings added below,
  // 21 items. The expected message shows that the count is judged before the types.
  std::string twenty_one = R"({"tags": [1)";
  for (int i = 0; i < 20; ++i) twenty_one += R"(, "t")";
  EXPECT_EQ(read_tool_tags(twenty_one + "]}").error().message, "at most 20 tags");
  EXPECT_EQ(read_tool_tags(R"({"tags": ["a", 3]})").error().message,
            "tags must be an array of strings");
  EXPECT_EQ(read_tool_tags(R"({"tags": "a"})").error().message, "tags must be an array of strings");

  // Surrounding spaces are cut and the case of the digits is kept. A number or a blank string
  // counts as no colour given, so neither is an error.
  EXPECT_EQ(read_tool_color(R"({"color": " #4F46E5 "})")->value(), "#4F46E5");
  EXPECT_FALSE(read_tool_color(R"({"color": 5})")->has_value());
  EXPECT_FALSE(read_tool_color(R"({"color": "  "})")->has_value());
  // In turn: the # is missing, there are five digits, there are seven, and g is not a hex digit.
  for (const char* bad : {R"({"color": "4f46e5"})", R"({"color": "#4f46e"})",
                          R"({"color": "#4f46e5a"})", R"({"color": "#4g46e5"})"}) {
    EXPECT_EQ(read_tool_color(bad).error().message, "color must be a hex color such as #4f46e5")
        << bad;
  }

  // Spaces and braces around the id are accepted, and it is written back in lower case without
  // them.
  const auto id = read_entry_id(R"({"entry_id": " {7A5C0000-0000-4000-8000-000000000001} "})");
  // Both layers are checked, the result and the optional inside it, because the next line
  // dereferences both.
  ASSERT_TRUE(id && *id);
  EXPECT_EQ(json::to_string(**id), "7a5c0000-0000-4000-8000-000000000001");
  EXPECT_FALSE(read_entry_id(R"({"entry_id": ""})")->has_value());
  const auto bad = read_entry_id(R"({"entry_id": "nope"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "entry_id must be a UUID");
  // The message names the argument, while the reason underneath it is kept in causes.
  EXPECT_FALSE(bad.error().causes.empty());
}

// Members not set here keep their defaults, so these projects have no client.
proto::TimeProject project(std::string_view id, std::string name, bool archived = false) {
  proto::TimeProject p{};
  p.id = uuid(id);
  p.name = std::move(name);
  // This differs from #4f46e5, the colour a new project gets, so a test can tell a kept colour
  // from a default one.
  p.color = "#112233";
  p.archived = archived;
  return p;
}

// The first two ids go to names that differ only in case, which makes a lookup by name ambiguous;
// kOld goes to an archived project.
const char* const kAcme = "11110000-0000-4000-8000-000000000001";
const char* const kAcmeUpper = "11110000-0000-4000-8000-000000000002";
const char* const kOld = "11110000-0000-4000-8000-000000000003";
const char* const kStrasse = "11110000-0000-4000-8000-000000000004";

// An id finds its project even when archived, but a name does not: "old" finds nothing although
// "Old" is in the list. A text in the form of an id that matches nothing gets its own message.
// When several live projects share the name, the error gives their ids in list order instead of
// picking one.
TEST(TimeArgs, ProjectsByIdOrName) {
  const std::vector<proto::TimeProject> projects = {
      project(kAcme, "Acme"), project(kAcmeUpper, "ACME"), project(kOld, "Old", true),
      project(kStrasse, "STRASSE \xc3\x84")};
  const struct {
    std::string text, expected;
  } cases[] = {
      {kOld, "Old"},  // an archived project by its id
      {"old", "error: no time project named 'old'; korvel_timer_status lists them"},
      {"11110000-0000-4000-8000-0000000000ff",
       "error: no time project 11110000-0000-4000-8000-0000000000ff"},
      {"acme", std::string("error: 2 time projects are named 'acme'; pass the id instead: ") +
                   kAcme + ", " + kAcmeUpper},
      {"strasse \xc3\x84", "STRASSE \xc3\x84"},
      // Only ASCII letters match in either case.
      {"strasse \xc3\xa4",
       "error: no time project named 'strasse \xc3\xa4'; korvel_timer_status lists them"},
  };
  for (const auto& c : cases) {
    const auto found = resolve_time_project(projects, c.text);
    EXPECT_EQ(found ? found->name : "error: " + found.error().message, c.expected) << c.text;
  }
}

// A new project's name is trimmed and then compared with the live projects without regard to ASCII
// case. An archived project does not hold on to its name.
TEST(TimeArgs, NewAndChangedProjects) {
  const json::Timestamp now = at("2026-11-09T08:00:00Z");
  const json::Uuid id = uuid("22220000-0000-4000-8000-000000000001");
  const std::vector<proto::TimeProject> archived_only = {project(kOld, "Acme", true)};
  // The client here is a number, and creation passes over it and leaves the client empty; the
  // update further down refuses the same mistake.
  auto made = read_new_time_project(R"({"name": "  acme ", "client": 5})", archived_only, id, now);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->name, "acme");
  EXPECT_EQ(made->color, "#4f46e5");
  EXPECT_FALSE(made->client);
  EXPECT_EQ(made->created_at, now);
  EXPECT_EQ(made->updated_at, now);
  // Against this live project the second refusal has two faults, a taken name and a bad colour.
  // The name is reported, so it is judged first.
  const std::vector<proto::TimeProject> live = {project(kAcme, "Acme")};
  const struct {
    std::string arguments, message;
  } refusals[] = {
      {R"({"name": "  "})", "name is required"},
      {R"({"name": " acme ", "color": "red"})", "a time project named 'acme' already exists"},
      {R"({"name": "New", "color": "red"})", "color must be a hex color such as #4f46e5"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(read_new_time_project(c.arguments, live, id, now).error().message, c.message);
  }

  // An update treats blanks differently by field. A blank client clears the client, while an empty
  // name or colour leaves the old one, since a project needs both.
  proto::TimeProject acme = project(kAcme, "Acme");
  acme.client = "Client";
  auto changed = apply_time_project_changes(
      acme, R"({"client": " ", "name": "", "archived": true, "color": " #ABCDEF"})");
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->client);
  EXPECT_EQ(changed->name, "Acme");
  EXPECT_TRUE(changed->archived);
  EXPECT_EQ(changed->color, "#ABCDEF");
  // A null client is the same as leaving it out, so "Client" stays; only a blank string clears it.
  changed = apply_time_project_changes(acme, R"({"client": null, "color": ""})");
  EXPECT_EQ(changed->client, "Client");
  EXPECT_EQ(changed->color, "#112233");
  // A wrong type is refused on update, so a mistaken value cannot pass for a request to leave the
  // field alone.
  EXPECT_EQ(apply_time_project_changes(acme, R"({"client": 3})").error().message,
            "client must be a string");
  EXPECT_EQ(apply_time_project_changes(acme, R"({"archived": "yes"})").error().message,
            "archived must be true or false");
}

// Without an end the entry is a running timer, and without an account it has no owner. The default
// change stamp is the same for all entries, so it matters only where a test sets its own.
proto::TimeEntry entry(std::string_view id, std::string_view start,
                       std::optional<std::string_view> end, std::optional<std::string> account,
                       std::string_view updated = "2026-11-01T00:00:00Z") {
  proto::TimeEntry e{};
  e.id = uuid(id);
  e.start = at(start);
  if (end) e.end = at(*end);
  if (account) e.owner = proto::ClientIdentity{"laptop", *account, std::nullopt, false};
  e.updated_at = at(updated);
  return e;
}

// A field left out keeps its value and a blank or empty one clears it; a value of the wrong type
// is refused. Project names match in either ASCII case, so "other" finds "Other".
TEST(TimeArgs, ChangedEntries) {
  proto::TimeEntry booked =
      entry("33330000-0000-4000-8000-000000000001", "2026-11-09T08:00:00Z", std::nullopt, "me");
  booked.project_id = uuid(kAcme);
  booked.description = "old";
  booked.tags = {"a"};
  const std::vector<proto::TimeProject> projects = {project(kAcme, "Acme"),
                                                    project(kStrasse, "Other")};
  auto changed = apply_time_entry_changes(
      booked, R"({"project": "other", "description": "  ", "tags": []})", projects);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->project_id, uuid(kStrasse));
  EXPECT_EQ(changed->description, "");
  EXPECT_TRUE(changed->tags.empty());
  EXPECT_FALSE(changed->end);  // still running
  EXPECT_EQ(changed->owner, booked.owner);
  // A blank project takes the entry out of its project. The tags are not mentioned in this call
  // and stay, whereas the empty array above removed them.
  changed = apply_time_entry_changes(booked, R"({"project": " "})", projects);
  EXPECT_FALSE(changed->project_id);
  EXPECT_EQ(changed->tags, booked.tags);
  EXPECT_EQ(apply_time_entry_changes(booked, R"({"project": 1})", projects).error().message,
            "project must be a string");
  EXPECT_EQ(apply_time_entry_changes(booked, R"({"description": 1})", projects).error().message,
            "description must be a string");
}

// HOSTNAME is asked before COMPUTERNAME, and an empty value counts as unset, which is why the
// first check falls through to "desk". The variables belong to the whole process and are left
// unset at the end.
TEST(TimeArgs, MachineNameAndNewOwners) {
  setenv("HOSTNAME", "", 1);
  setenv("COMPUTERNAME", "desk", 1);
  EXPECT_EQ(machine_name(), "desk");
  setenv("HOSTNAME", "build-box", 1);
  EXPECT_EQ(machine_name(), "build-box");
  unsetenv("HOSTNAME");
  unsetenv("COMPUTERNAME");
  EXPECT_EQ(machine_name(), std::nullopt);
  const proto::ClientIdentity owner{"phone", "acct", "ann", true};
  // Only the device changes; the rest of the identity is carried over.
  const proto::ClientIdentity moved = owner_on_this_machine(owner, std::string("desk"));
  EXPECT_EQ(moved, (proto::ClientIdentity{"desk", "acct", "ann", true}));
  // With no machine name the old device is cleared, not kept, so the owner never claims to be on
  // "phone" still.
  EXPECT_FALSE(owner_on_this_machine(owner, std::nullopt).device);
}

const char* const kMine = "44440000-0000-4000-8000-000000000001";
const char* const kMineToo = "44440000-0000-4000-8000-000000000002";
const char* const kTheirs = "44440000-0000-4000-8000-000000000003";
const char* const kNobodys = "44440000-0000-4000-8000-000000000004";

TEST(TimeResults, TheActingOwnerAndTheirEntries) {
  // Two running timers of one account: the later start decides, another account's are left.
  const std::vector<proto::TimeEntry> entries = {
      entry(kMine, "2026-11-09T07:00:00Z", std::nullopt, "me"),
      entry(kMineToo, "2026-11-09T08:00:00Z", std::nullopt, "me"),
      entry(kTheirs, "2026-11-09T06:00:00Z", std::nullopt, "you", "2026-11-09T09:00:00Z"),
      entry(kNobodys, "2026-11-09T05:00:00Z", std::nullopt, std::nullopt)};
  // The start decides and not the last change: the entry of "you" was changed latest, at 09:00Z,
  // but started at 06:00Z, before the 08:00Z start of "me".
  const auto owner = acting_time_owner(entries);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->account, "me");
  // Every running entry of the account is returned, in list order, not just the one that decided
  // the owner.
  EXPECT_EQ(running_entry_ids_of_owner(entries, owner),
            (std::vector<json::Uuid>{uuid(kMine), uuid(kMineToo)}));
  // No running entry: the one changed last; equal stamps go to the later one in the list.
  const std::vector<proto::TimeEntry> stopped = {
      entry(kMine, "2026-11-01T07:00:00Z", "2026-11-01T08:00:00Z", "me", "2026-11-05T00:00:00Z"),
      entry(kTheirs, "2026-11-01T07:00:00Z", "2026-11-01T08:00:00Z", "you",
            "2026-11-05T00:00:00Z")};
  EXPECT_EQ(acting_time_owner(stopped)->account, "you");
  // With no entries there is nobody to act for, so the result is empty.
  EXPECT_FALSE(acting_time_owner({}));
  // No owner at all: only entries without an account are the caller's.
  EXPECT_EQ(running_entry_ids_of_owner(entries, std::nullopt),
            (std::vector<json::Uuid>{uuid(kNobodys)}));
}

TEST(TimeResults, MinutesAndTimestamps) {
  EXPECT_EQ(whole_minutes(at("2026-11-09T08:00:00Z"), at("2026-11-09T08:00:59.999Z")), 0);
  EXPECT_EQ(whole_minutes(at("2026-11-09T08:00:00.5Z"), at("2026-11-09T08:01:00.4Z")), 0);
  EXPECT_EQ(whole_minutes(at("2026-11-09T08:00:00.5Z"), at("2026-11-09T08:01:00.5Z")), 1);
  EXPECT_EQ(whole_minutes(at("2026-11-09T09:00:00Z"), at("2026-11-09T08:00:00Z")), 0);
  // This lasts 29 minutes and 59.5 seconds, so 29 is written. The time passed as now lies on the
  // next day and has no effect, because the entry has an end.
  proto::TimeEntry e = entry(kMine, "2026-11-09T08:00:00.5Z", "2026-11-09T08:30:00Z", "me");
  e.project_id = uuid(kOld);
  const json::Value written =
      time_entry_json(e, {project(kOld, "Old", true)}, at("2026-11-10T00:00:00Z"));
  // The whole text is compared, so the order of the members and the three digits of the fraction
  // are part of what is checked.
  EXPECT_EQ(json::to_compact(written),
            R"({"description":"","end":"2026-11-09T08:30:00Z","id":")" + std::string(kMine) +
                R"(","minutes":29,"project":"Old","start":"2026-11-09T08:00:00.500Z","tags":[]})");
  // The archived project still names its entries but is no longer offered.
  EXPECT_EQ(json::to_compact(time_project_list_json({project(kOld, "Old", true)})), "[]");
}

TEST(TimeResults, TodayStartsAtLocalMidnight) {
  // 23:00 yesterday in Berlin is 22:00 UTC; local midnight is 23:00 UTC.
  const json::Timestamp now = at("2026-11-09T09:00:00Z");
  EXPECT_EQ(json::to_string(local_day_start(now)), "2026-11-08T23:00:00Z");
  // The first entry runs across midnight, the second ended at 22:59Z, a minute before it, and the
  // third belongs to another account. Only the first should be listed for today.
  const TimeSnapshot data{{},
                          {entry(kMine, "2026-11-08T22:00:00Z", std::nullopt, "me"),
                           entry(kMineToo, "2026-11-08T20:00:00Z", "2026-11-08T22:59:00Z", "me"),
                           entry(kTheirs, "2026-11-09T08:00:00Z", std::nullopt, "you")}};
  // The owner is taken from the first entry alone. From the full list it would be "you", whose
  // running timer started later.
  const json::Value status = timer_status_result(data, acting_time_owner({data.entries[0]}), now);
  const json::Object& object = status.as_object();
  const auto member = [](const json::Object& o, std::string_view key) -> const json::Value& {
    static const json::Value kMissing;
    const json::Value* found = o.find(key);
    EXPECT_NE(found, nullptr) << key;
    return found != nullptr ? *found : kMissing;
  };
  const json::Object& today = member(object, "today").as_object();
  const json::Array& listed = member(today, "entries").as_array();
  ASSERT_EQ(listed.size(), 1u);
  // Its own minutes run from 23:00, the day's total from midnight.
  EXPECT_EQ(member(listed[0].as_object(), "minutes").as_u64(), 660u);
  // From 23:00Z to 09:00Z is ten hours, so the hour before midnight is left out of the total,
  // while the entry's own 660 minutes include it.
  EXPECT_EQ(member(today, "total_minutes").as_u64(), 600u);
  EXPECT_EQ(member(object, "running").as_array().size(), 1u);
}

TEST(TimeResults, ListingsCountInsideTheRangeAndShowAtMost500) {
  const json::Timestamp now = at("2026-11-10T00:00:00Z");
  const json::Timestamp from = at("2026-11-09T10:00:00Z");
  const json::Timestamp to = at("2026-11-09T11:00:00Z");
  TimeSnapshot data;
  // This entry overlaps the range by half: it lasts 60 minutes, of which 10:00 to 10:30 fall
  // inside. The entry is therefore written with 60 and the total with 30.
  data.entries.push_back(entry(kMine, "2026-11-09T09:30:00Z", "2026-11-09T10:30:00Z", "me"));
  // The times are the same as above but the account differs, so only the owner can keep it out.
  data.entries.push_back(entry(kTheirs, "2026-11-09T09:30:00Z", "2026-11-09T10:30:00Z", "you"));
  data.entries.push_back(entry(kMineToo, "2026-11-09T11:00:00Z", "2026-11-09T11:30:00Z", "me"));
  const auto owner = acting_time_owner({data.entries[0]});
  const std::string one = json::to_compact(time_entries_result(data, owner, from, to, now));
  EXPECT_NE(one.find(R"("minutes":60)"), std::string::npos) << one;
  EXPECT_NE(one.find(R"("total_minutes":30})"), std::string::npos) << one;
  EXPECT_EQ(one.find(kTheirs), std::string::npos);
  EXPECT_EQ(one.find(kMineToo), std::string::npos);  // starts where the range ends
  EXPECT_EQ(one.find("note"), std::string::npos);

  TimeSnapshot many;
  for (int i = 0; i < 501; ++i) {
    proto::TimeEntry e = entry(kMine, "2026-11-09T10:00:00Z", "2026-11-09T10:01:00Z", "me");
    // Entry 0 starts 501 seconds after 10:00 and entry 500 one second after it.
    e.start.seconds += 501 - i;  // listed by start, so the last one written comes first
    // The end is set from the start just moved, so each entry lasts exactly one minute and the
    // total equals the number of entries.
    e.end->seconds = e.start.seconds + 60;
    e.id.bytes[15] = static_cast<std::uint8_t>(i);
    many.entries.push_back(e);
  }
  const json::Value listed =
      time_entries_result(many, owner, at("2026-11-09T00:00:00Z"), at("2026-11-09T23:00:00Z"), now);
  const std::string text = json::to_compact(listed);
  EXPECT_NE(text.find(R"("note":"501 entries in the range, the first 500 shown; narrow the range )"
                      R"(for the rest")"),
            std::string::npos);
  // The total covers all 501 matching entries, including the one cut from the list.
  EXPECT_NE(text.find(R"("total_minutes":501})"), std::string::npos);
  // The list is read as the first member of the result, so this check depends on the order in
  // which members are written.
  EXPECT_EQ(listed.as_object().members().front().value.as_array().size(), 500u);
  // Fewer shown than matched, fewer than 500: the note says how many.
  const std::string fewer = json::to_compact(time_entries_result(
      many, owner, at("2026-11-09T00:00:00Z"), at("2026-11-09T23:00:00Z"), now, 7));
  EXPECT_NE(fewer.find(R"("note":"501 entries in the range, the first 7 shown;)"),
            std::string::npos);
  // Even when more are allowed, no more than 500 are listed.
  const json::Value capped = time_entries_result(many, owner, at("2026-11-09T00:00:00Z"),
                                                 at("2026-11-09T23:00:00Z"), now, 600);
  // The last argument can lower the number shown, as 7 did, but not raise it: 600 still gives 500.
  EXPECT_EQ(capped.as_object().members().front().value.as_array().size(), 500u);
}

}  // namespace
}  // namespace korvel::mcp
