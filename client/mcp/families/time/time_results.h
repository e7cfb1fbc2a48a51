#pragma once

// Whose time the time tools work on and what they answer with. The node keeps the entries of
// everybody whose time it tracks; a tool server knows no account of its own, so the acting owner
// is taken from the time data itself: the owner of the latest running entry, else of the entry
// changed last. Entries count as the caller's when their owner's account is that owner's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/json/timestamp.h"
#include "protocol/json/uuid.h"
#include "protocol/json/value.h"
#include "protocol/sessions.h"
#include "protocol/time_tracking.h"

namespace korvel::mcp {

inline constexpr std::size_t kMostListedEntries = 500;

// The projects and entries the node sent for a window, those marked removed left out.
struct TimeSnapshot {
  std::vector<proto::TimeProject> projects;
  std::vector<proto::TimeEntry> entries;
};

TimeSnapshot live_time_data(std::vector<proto::TimeProject> projects,
                            std::vector<proto::TimeEntry> entries);

std::optional<proto::ClientIdentity> acting_time_owner(
    const std::vector<proto::TimeEntry>& entries);

// Whether the entry's account is the owner's; no account matches only no account.
bool is_own_time_entry(const proto::TimeEntry& entry,
                       const std::optional<proto::ClientIdentity>& owner);

std::vector<json::Uuid> running_entry_ids_of_owner(
    const std::vector<proto::TimeEntry>& entries,
    const std::optional<proto::ClientIdentity>& owner);

// The owner's entries that overlap [from, to), a running one up to now, oldest start first.
std::vector<proto::TimeEntry> entries_of_owner_in_range(
    const std::vector<proto::TimeEntry>& entries, const std::optional<proto::ClientIdentity>& owner,
    const json::Timestamp& from, const json::Timestamp& to, const json::Timestamp& now);

// Whole minutes from `from` to `to`, cut toward zero; 0 when `to` is not after `from`.
std::int64_t whole_minutes(const json::Timestamp& from, const json::Timestamp& to);

json::Value time_entry_json(const proto::TimeEntry& entry,
                            const std::vector<proto::TimeProject>& projects,
                            const json::Timestamp& now);
json::Value time_project_json(const proto::TimeProject& project);
// The projects an entry can be booked on: those not archived, as {client, id, name}.
json::Value time_project_list_json(const std::vector<proto::TimeProject>& projects);

// The start of today on this machine's clock: its local midnight (the earlier instant when that
// repeats), or a day before now when the zone skips it.
json::Timestamp local_day_start(const json::Timestamp& now);

// korvel_timer_status: {projects, running, today: {entries, total_minutes}}.
json::Value timer_status_result(const TimeSnapshot& data,
                                const std::optional<proto::ClientIdentity>& owner,
                                const json::Timestamp& now);

// korvel_time_entries: {entries (the first `shown`, at most 500), from, note (when more
// matched), projects, to, total_minutes (of every matched entry, inside the range)}.
json::Value time_entries_result(const TimeSnapshot& data,
                                const std::optional<proto::ClientIdentity>& owner,
                                const json::Timestamp& from, const json::Timestamp& to,
                                const json::Timestamp& now, std::size_t shown = kMostListedEntries);

}  // namespace korvel::mcp
