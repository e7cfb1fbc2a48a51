#pragma once

// The readers of the time tools' arguments: times in RFC 3339 or in this machine's wall-clock
// time, listing ranges, an entry's start, end and duration, projects by id or name, tags,
// colours, and the records a new or changed project or entry becomes. Nothing here talks to the
// node: each reader works on the call's arguments and the time data loaded before.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"
#include "protocol/sessions.h"
#include "protocol/time_tracking.h"

namespace korvel::mcp {

inline constexpr std::int64_t kDefaultRangeSeconds = 604'800;  // 7 days
inline constexpr std::int64_t kLongestRangeDays = 366;
inline constexpr std::uint64_t kMostEntryMinutes = 10'080;  // 7 days
inline constexpr std::size_t kMostTags = 20;
inline constexpr std::string_view kDefaultProjectColor = "#4f46e5";

// An RFC 3339 time with an offset, else a wall-clock time of this machine ("%Y-%m-%dT%H:%M:%S",
// "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M"); a time the clocks skip fails, one
// they repeat is its earlier instant. The caller trims the text.
Result<json::Timestamp> parse_tool_time(std::string_view text);

// A date ("%Y-%m-%d": its local midnight, or as an end the next day's) or a time.
Result<json::Timestamp> parse_range_bound(std::string_view text, bool is_end);

struct TimeRange {
  json::Timestamp from, to;
};

// "to" (default now), then "from" (default 7 days before "to"); a faulty bound fails with its
// name and the parser's reason.
Result<TimeRange> read_time_range(const json::Value& arguments, const json::Timestamp& now);

struct EntryTimes {
  json::Timestamp start;
  std::optional<json::Timestamp> end;
};

// "start", "end" and "duration_minutes", with the entry's own times as defaults when it is
// changed (none when it is created).
Result<EntryTimes> read_entry_times(const json::Value& arguments,
                                    const std::optional<EntryTimes>& defaults);

// "tags": at most 20 texts, taken as sent; none gives an empty list.
Result<std::vector<std::string>> read_tool_tags(const json::Value& arguments);

// "color": "#" and six hexadecimal digits, trimmed, case kept; none when not a non-blank text.
Result<std::optional<std::string>> read_tool_color(const json::Value& arguments);

// A member as a UUID: a non-blank text must read as one ("{name} must be a UUID" with the
// reason); anything else is none.
Result<std::optional<json::Uuid>> read_tool_uuid_arg(const json::Value& arguments,
                                                     std::string_view name);

// The projects that are not archived and whose name equals `name` ignoring ASCII case.
std::vector<proto::TimeProject> time_projects_named(const std::vector<proto::TimeProject>& projects,
                                                    std::string_view name);

// A project by its id (archived or not) or by its name (not archived, exactly one).
Result<proto::TimeProject> resolve_time_project(const std::vector<proto::TimeProject>& projects,
                                                std::string_view text);

// The project korvel_time_project_create saves, with `id` and `now` stamped on it.
Result<proto::TimeProject> read_new_time_project(const json::Value& arguments,
                                                 const std::vector<proto::TimeProject>& projects,
                                                 const json::Uuid& id, const json::Timestamp& now);

Result<proto::TimeProject> apply_time_project_changes(proto::TimeProject project,
                                                      const json::Value& arguments);

Result<proto::TimeEntry> apply_time_entry_changes(proto::TimeEntry entry,
                                                  const json::Value& arguments,
                                                  const std::vector<proto::TimeProject>& projects);

// The name of the machine this program runs on: "HOSTNAME", else "COMPUTERNAME"; a variable
// that is unset or empty is passed over.
std::optional<std::string> machine_name();

// The owner of a new timer or entry: the acting owner with this machine as its device.
proto::ClientIdentity owner_on_this_machine(proto::ClientIdentity owner,
                                            const std::optional<std::string>& machine);

}  // namespace korvel::mcp
