#pragma once

// The rules of the time tools' arguments over their typed values: times in RFC 3339 or in this
// machine's wall-clock time, listing ranges, an entry's start, end and duration, projects by id
// or name, colours, and the records a new or changed project or entry becomes. Nothing here
// talks to the node: each rule works on the call's arguments and the time data loaded before.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/mcp/gen/time_tools.h"
#include "core/result/result.h"
#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/sessions.h"
#include "protocol/time_tracking.h"

namespace korvel::mcp {

inline constexpr std::int64_t kDefaultRangeSeconds = 604'800;  // 7 days
inline constexpr std::int64_t kLongestRangeDays = 366;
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
Result<TimeRange> read_time_range(const time_tools::TimeEntriesArgs& args,
                                  const json::Timestamp& now);

struct EntryTimes {
  json::Timestamp start;
  std::optional<json::Timestamp> end;
};

// The time fields of a call that creates or changes an entry, as the call gave them.
struct EntryTimeFields {
  tool_framework::Checked<std::optional<std::string>> start, end;
  tool_framework::Checked<std::optional<std::uint64_t>> duration_minutes;
};

EntryTimeFields entry_time_fields(const time_tools::TimeEntryCreateArgs& args);
EntryTimeFields entry_time_fields(const time_tools::TimeEntryUpdateArgs& args);

// "start", "end" and "duration_minutes", with the entry's own times as defaults when it is
// changed (none when it is created).
Result<EntryTimes> read_entry_times(const EntryTimeFields& fields,
                                    const std::optional<EntryTimes>& defaults);

// "color": "#" and six hexadecimal digits, case kept.
Result<std::optional<std::string>> read_tool_color(
    const tool_framework::Checked<std::optional<std::string>>& color);

// The projects that are not archived and whose name equals `name` ignoring ASCII case.
std::vector<proto::TimeProject> time_projects_named(const std::vector<proto::TimeProject>& projects,
                                                    std::string_view name);

// A project by its id (archived or not) or by its name (not archived, exactly one).
Result<proto::TimeProject> resolve_time_project(const std::vector<proto::TimeProject>& projects,
                                                std::string_view text);

// The project korvel_time_project_create saves, with `id` and `now` stamped on it.
Result<proto::TimeProject> read_new_time_project(const time_tools::TimeProjectCreateArgs& args,
                                                 const std::vector<proto::TimeProject>& projects,
                                                 const json::Uuid& id, const json::Timestamp& now);

Result<proto::TimeProject> apply_time_project_changes(
    proto::TimeProject project, const time_tools::TimeProjectUpdateArgs& args);

Result<proto::TimeEntry> apply_time_entry_changes(proto::TimeEntry entry,
                                                  const time_tools::TimeEntryUpdateArgs& args,
                                                  const std::vector<proto::TimeProject>& projects);

// The name of the machine this program runs on: "HOSTNAME", else "COMPUTERNAME"; a variable
// that is unset or empty is passed over.
std::optional<std::string> machine_name();

// The owner of a new timer or entry: the acting owner with this machine as its device.
proto::ClientIdentity owner_on_this_machine(proto::ClientIdentity owner,
                                            const std::optional<std::string>& machine);

}  // namespace korvel::mcp
