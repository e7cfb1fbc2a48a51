/*
 * Turns the arguments of the time tools into timestamps, ranges and project or entry records,
 * returning an Error with a readable reason when a rule is broken. Text is read by small cursor
 * readers that share a position `at`; the fields they fill are checked against the calendar and
 * then placed as instants in this machine's zone. Range bounds that are not bare dates and the
 * times of entries both go through parse_tool_time. The create and update functions combine these
 * results with the colour check and the project lookup, and work on a record of their own, so a
 * failure part-way returns no half-changed record.
 */
#include "client/mcp/families/time/time_args.h"

#include <fmt/format.h>

#include "client/mcp/families/time/local_time.h"
#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"
#include "core/text/utf8.h"
#include "core/text_case.h"
#include "platform/environment_variables.h"

namespace korvel::mcp {

namespace {

constexpr std::string_view kNotATime =
    "'{}' is not a time; use RFC 3339 such as 2026-11-09T09:00:00+01:00";
constexpr std::string_view kSkipped = "{} does not exist in this machine's time zone";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads exactly `count` digits at `at`.
bool digits(std::string_view text, std::size_t& at, std::size_t count, unsigned& out) {
  // The subtraction is unsigned, so `at` must not exceed text.size(). The readers here keep to
  // that because they advance only past characters they have matched.
  if (text.size() - at < count) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A failure leaves `at` where it was, but `out` may already hold part of a number, so callers
    // drop the whole result.
    if (!is_digit(text[at + i])) return false;
    out = out * 10 + static_cast<unsigned>(text[at + i] - '0');
  }
  at += count;
  return true;
}

// Consumes one expected character, or leaves `at` alone on a mismatch, which lets read_local_form
// try 'T' and then a space at the same place.
bool literal(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "%Y-%m-%d" at the start of `text`: four to six digits of year, two of month and of day.
bool read_date(std::string_view text, std::size_t& at, CivilTime& out) {
  // The scan stops after seven digits, one more than a year may have, so an overlong run is
  // refused by its length. No sign is read, so years before 0 cannot be written.
  std::size_t end = at;
  while (end < text.size() && end - at < 7 && is_digit(text[end])) ++end;
  if (end - at < 4 || end - at > 6) return false;
  std::int64_t year = 0;
  for (; at < end; ++at) year = year * 10 + (text[at] - '0');
  out.year = year;
  // Only the shape is checked here: "2026-02-30" passes, and the callers reject it through
  // is_valid_civil_time.
  return literal(text, at, '-') && digits(text, at, 2, out.month) && literal(text, at, '-') &&
         digits(text, at, 2, out.day);
}

// One of the four wall-clock forms, as a whole; none when the text fits none of them.
std::optional<CivilTime> read_local_form(std::string_view text) {
  CivilTime time{};
  std::size_t at = 0;
  if (!read_date(text, at, time)) return std::nullopt;
  if (!literal(text, at, 'T') && !literal(text, at, ' ')) return std::nullopt;
  if (!digits(text, at, 2, time.hour) || !literal(text, at, ':') ||
      !digits(text, at, 2, time.minute)) {
    return std::nullopt;
  }
  // Seconds are optional: "2026-11-09T09:00" ends here with the second still 0 from the
  // initialisation, while any further text has to go on with ":SS". A fraction or an offset after
  // that fails the length test below.
  if (at < text.size() && (!literal(text, at, ':') || !digits(text, at, 2, time.second))) {
    return std::nullopt;
  }
  if (at != text.size() || !is_valid_civil_time(time)) return std::nullopt;
  return time;
}

// Accepts a date with nothing after it. The hour, minute and second stay 0, so the result stands
// for the day's midnight.
std::optional<CivilTime> read_date_form(std::string_view text) {
  CivilTime day{};
  std::size_t at = 0;
  if (!read_date(text, at, day) || at != text.size() || !is_valid_civil_time(day)) {
    return std::nullopt;
  }
  return day;
}

Result<json::Timestamp> place_local(const CivilTime& local) {
  const auto seconds = earliest_local_instant(local);
  if (!seconds) return Error{fmt::format(kSkipped, civil_time_text(local))};
  return json::Timestamp{*seconds, 0};
}

// A time given for an entry: none when left out, else its text trimmed and read as a time.
Result<std::optional<json::Timestamp>> entry_time(
    const tool_framework::Checked<std::optional<std::string>>& text) {
  KORVEL_ASSIGN_OR_RETURN(auto given, tool_framework::judged(text));
  if (!given) return std::optional<json::Timestamp>();
  KORVEL_ASSIGN_OR_RETURN(auto time, parse_tool_time(tool_framework::trim_white_space(*given)));
  return std::optional<json::Timestamp>(time);
}

// Reads one end of a listing range; none tells read_time_range to apply its default. The parser's
// error gets `name` as context, so the user can tell which bound was at fault.
Result<std::optional<json::Timestamp>> range_bound(
    const tool_framework::Checked<std::optional<std::string>>& text, std::string_view name,
    bool is_end) {
  if (!text || !*text) return std::optional<json::Timestamp>();
  auto bound = parse_range_bound(**text, is_end);
  if (!bound) return with_context(std::string(name), bound.error());
  return std::optional<json::Timestamp>(*bound);
}

// A text that may be given as blank: trimmed, and none when blank.
Result<std::optional<std::optional<std::string>>> blankable_text(
    const tool_framework::Checked<std::optional<std::string>>& text) {
  KORVEL_ASSIGN_OR_RETURN(auto given, tool_framework::judged(text));
  if (!given) return std::optional<std::optional<std::string>>();
  // `trimmed` is a view into `given`, so its text is copied into a string before this function
  // returns. The outer optional tells whether the argument was given, the inner one whether it has
  // text: left out is none, "  " is a present none, and " Lab " is "Lab".
  const std::string_view trimmed = tool_framework::trim_white_space(*given);
  return std::optional<std::optional<std::string>>(
      trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
}

// Whether b - a is longer than `seconds` whole seconds.
bool longer_than(const json::Timestamp& a, const json::Timestamp& b, std::int64_t seconds) {
  // Nanoseconds matter only when the whole seconds tie. With a limit of 1, from 0.9 s to 2.1 s
  // `whole` is 2 and the span of 1.2 s is longer; from 0.9 s to 1.1 s `whole` is 1, but the
  // smaller nanos show that it is not.
  const std::int64_t whole = b.seconds - a.seconds;
  return whole > seconds || (whole == seconds && b.nanos > a.nanos);
}

json::Timestamp plus_seconds(json::Timestamp time, std::int64_t seconds) {
  time.seconds += seconds;
  return time;
}

bool is_hex_color(std::string_view text) {
  // The size test comes first, so an empty text never reaches text[0].
  if (text.size() != 7 || text[0] != '#') return false;
  for (const char c : text.substr(1)) {
    const bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Treats text that is not valid UTF-8 like an unset variable, so machine_name goes on to its next
// choice instead of returning a name that is not text.
std::optional<std::string> environment_text(const char* name) {
  auto value = platform::environment_value(name);
  if (!value || value->empty() || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

Result<json::Timestamp> parse_tool_time(std::string_view text) {
  // A time with an offset is tried first. Without one the text is read in this machine's zone, so
  // the same argument can mean different instants on different machines.
  if (auto instant = json::parse_timestamp(text)) return *instant;
  const auto local = read_local_form(text);
  if (!local) return Error{fmt::format(kNotATime, text)};
  return place_local(*local);
}

Result<json::Timestamp> parse_range_bound(std::string_view text, bool is_end) {
  auto day = read_date_form(text);
  if (!day) return parse_tool_time(text);
  if (is_end) {
    // An end date has to include its own day: "2026-03-10" becomes the midnight that starts
    // 2026-03-11. Stepping by calendar day instead of adding 86,400 seconds keeps this right on
    // days of 23 or 25 hours.
    day = next_civil_day(*day);
    if (!day) return Error{"date out of range"};
  }
  return place_local(*day);
}

Result<TimeRange> read_time_range(const time_tools::TimeEntriesArgs& args,
                                  const json::Timestamp& now) {
  // `to` is settled before `from` because the default start is counted back from it. With only
  // "2026-03-10" as `to`, the range ends at the midnight after that day and starts exactly 604,800
  // seconds earlier.
  KORVEL_ASSIGN_OR_RETURN(auto to, range_bound(args.to, "to", true));
  TimeRange range{};
  range.to = to.value_or(now);
  KORVEL_ASSIGN_OR_RETURN(auto from, range_bound(args.from, "from", false));
  range.from = from.value_or(plus_seconds(range.to, -kDefaultRangeSeconds));
  // Equal bounds are refused too, so an accepted range is never empty.
  if (!(range.from < range.to)) return Error{"to must be after from"};
  // Days count as 86,400 seconds here and the limit itself passes: 2028-01-01 through 2028-12-31
  // is exactly 366 days, and is accepted when both bounding midnights have the same UTC offset.
  if (longer_than(range.from, range.to, kLongestRangeDays * 86'400)) {
    return Error{
        fmt::format("the range is longer than {} days; list it in parts", kLongestRangeDays)};
  }
  return range;
}

EntryTimeFields entry_time_fields(const time_tools::TimeEntryCreateArgs& args) {
  // Creation has a required start and an update an optional one; bringing both to the optional
  // form lets read_entry_times serve either. The initial error only gives `start` something to
  // hold until one of the branches replaces it.
  tool_framework::Checked<std::optional<std::string>> start = tool_framework::ToolArgError{};
  if (args.start) {
    start = std::optional<std::string>(*args.start);
  } else {
    start = args.start.error();
  }
  return EntryTimeFields{std::move(start), args.end, args.duration_minutes};
}

EntryTimeFields entry_time_fields(const time_tools::TimeEntryUpdateArgs& args) {
  return EntryTimeFields{args.start, args.end, args.duration_minutes};
}

Result<EntryTimes> read_entry_times(const EntryTimeFields& fields,
                                    const std::optional<EntryTimes>& defaults) {
  KORVEL_ASSIGN_OR_RETURN(auto start, entry_time(fields.start));
  EntryTimes times{};
  // The start is settled before the end because a duration counts from it. When an update moves
  // the start alone, the stored end stays and the entry's length changes.
  if (start) {
    times.start = *start;
  } else if (defaults) {
    times.start = defaults->start;
  } else {
    return Error{"start is required"};
  }
  KORVEL_ASSIGN_OR_RETURN(auto end, entry_time(fields.end));
  KORVEL_ASSIGN_OR_RETURN(auto minutes, tool_framework::judged(fields.duration_minutes));
  // A start of 09:00 with 90 minutes ends at 10:30. On an update this replaces the stored end, and
  // it gives a running entry an end.
  if (minutes) {
    if (end) return Error{"pass end or duration_minutes, not both"};
    times.end = plus_seconds(times.start, static_cast<std::int64_t>(*minutes) * 60);
  } else if (end) {
    times.end = *end;
  } else if (defaults) {
    // The stored end may itself be none, so an update without end or duration leaves a running
    // entry running.
    times.end = defaults->end;
  } else {
    return Error{"pass end or duration_minutes"};
  }
  // An end equal to the start is accepted, and an entry without an end skips the test. This also
  // catches a start moved past the stored end.
  if (times.end && *times.end < times.start) return Error{"the entry would end before it starts"};
  return times;
}

Result<std::optional<std::string>> read_tool_color(
    const tool_framework::Checked<std::optional<std::string>>& color) {
  // None leaves the choice to the caller: a new project takes kDefaultProjectColor, a changed one
  // keeps its colour.
  if (!color || !*color) return std::optional<std::string>();
  if (!is_hex_color(**color)) return Error{"color must be a hex color such as #4f46e5"};
  return *color;
}

std::vector<proto::TimeProject> time_projects_named(const std::vector<proto::TimeProject>& projects,
                                                    std::string_view name) {
  std::vector<proto::TimeProject> named;
  for (const proto::TimeProject& project : projects) {
    // The removed flag is not tested here; live_time_data is what drops such projects from the
    // list.
    if (!project.archived && equal_ignoring_ascii_case(project.name, name)) {
      named.push_back(project);
    }
  }
  return named;
}

Result<proto::TimeProject> resolve_time_project(const std::vector<proto::TimeProject>& projects,
                                                std::string_view text) {
  // A text that parses as a UUID is taken as an id for good. When no project has it the call fails
  // without trying names, so a project whose name looks like a UUID is reached by its id.
  if (const auto id = json::parse_uuid(text)) {
    for (const proto::TimeProject& project : projects) {
      if (project.id == *id) return project;
    }
    return Error{fmt::format("no time project {}", json::to_string(*id))};
  }
  std::vector<proto::TimeProject> named = time_projects_named(projects, text);
  if (named.size() == 1) return std::move(named.front());
  if (named.empty()) {
    return Error{fmt::format("no time project named '{}'; korvel_timer_status lists them", text)};
  }
  // Several projects share the name, so their ids go into the message and the next call can pick
  // one.
  std::string ids;
  for (const proto::TimeProject& project : named) {
    if (!ids.empty()) ids += ", ";
    ids += json::to_string(project.id);
  }
  return Error{fmt::format("{} time projects are named '{}'; pass the id instead: {}", named.size(),
                           text, ids)};
}

Result<proto::TimeProject> read_new_time_project(const time_tools::TimeProjectCreateArgs& args,
                                                 const std::vector<proto::TimeProject>& projects,
                                                 const json::Uuid& id, const json::Timestamp& now) {
  KORVEL_ASSIGN_OR_RETURN(auto name, tool_framework::judged(args.name));
  // An existing "Work" blocks a new "work", but an archived "Work" does not.
  if (!time_projects_named(projects, name).empty()) {
    return Error{fmt::format("a time project named '{}' already exists", name)};
  }
  KORVEL_ASSIGN_OR_RETURN(auto color, read_tool_color(args.color));
  proto::TimeProject project{};
  project.id = id;
  project.name = std::move(name);
  project.color = color.value_or(std::string(kDefaultProjectColor));
  project.client = tool_framework::given(args.client);
  project.archived = false;
  project.removed = false;
  project.created_at = now;
  project.updated_at = now;
  return project;
}

Result<proto::TimeProject> apply_time_project_changes(
    proto::TimeProject project, const time_tools::TimeProjectUpdateArgs& args) {
  KORVEL_ASSIGN_OR_RETURN(auto client, blankable_text(args.client));
  // A blank client is present but holds none, so this assignment clears the stored client; one
  // left out does not get here.
  if (client) project.client = std::move(*client);
  KORVEL_ASSIGN_OR_RETURN(auto archived, tool_framework::judged(args.archived));
  if (archived) project.archived = *archived;
  if (args.name && *args.name) project.name = **args.name;
  KORVEL_ASSIGN_OR_RETURN(auto color, read_tool_color(args.color));
  if (color) project.color = std::move(*color);
  return project;
}

Result<proto::TimeEntry> apply_time_entry_changes(proto::TimeEntry entry,
                                                  const time_tools::TimeEntryUpdateArgs& args,
                                                  const std::vector<proto::TimeProject>& projects) {
  KORVEL_ASSIGN_OR_RETURN(
      auto times, read_entry_times(entry_time_fields(args), EntryTimes{entry.start, entry.end}));
  entry.start = times.start;
  entry.end = times.end;
  KORVEL_ASSIGN_OR_RETURN(auto project, blankable_text(args.project));
  if (project) {
    // A blank project detaches the entry from its project. Otherwise the text is looked up, and an
    // archived project can be chosen by its id but not by its name.
    if (!*project) {
      entry.project_id.reset();
    } else {
      KORVEL_ASSIGN_OR_RETURN(auto found, resolve_time_project(projects, **project));
      entry.project_id = found.id;
    }
  }
  KORVEL_ASSIGN_OR_RETURN(auto description, blankable_text(args.description));
  if (description) entry.description = description->value_or("");
  KORVEL_ASSIGN_OR_RETURN(auto tags, tool_framework::judged(args.tags));
  // The given tags replace the whole list; they are not merged with the stored ones.
  if (tags) entry.tags = std::move(*tags);
  return entry;
}

std::optional<std::string> machine_name() {
  if (auto name = environment_text("HOSTNAME")) return name;
  return environment_text("COMPUTERNAME");
}

proto::ClientIdentity owner_on_this_machine(proto::ClientIdentity owner,
                                            const std::optional<std::string>& machine) {
  // A machine of none is assigned as well, so the device of the acting owner, perhaps another
  // machine, is not carried over.
  owner.device = machine;
  return owner;
}

}  // namespace korvel::mcp
