/*
 * Picks one owner's time entries, adds up their minutes and shapes them, with their projects, into
 * the JSON results of the time tools. The two result builders expect a snapshot from which
 * live_time_data has dropped removed records, because they do not test that flag again. An entry
 * without an end is measured up to `now`, which is passed in so that one result uses the same
 * moment throughout. Totals leave out the part of an entry before the period in question, while
 * the minutes shown on an entry cover its whole length.
 */
#include "client/mcp/families/time/time_results.h"

#include <fmt/format.h>

#include <algorithm>

#include "client/mcp/families/time/local_time.h"

namespace korvel::mcp {

namespace {

const std::optional<std::string>& account_of(const std::optional<proto::ClientIdentity>& owner) {
  // The function returns a reference, so the none it gives for a missing owner has to outlive the
  // call; hence the static.
  static const std::optional<std::string> kNone;
  return owner ? owner->account : kNone;
}

bool is_running(const proto::TimeEntry& entry) {
  return !entry.end && !entry.removed;
}

// The result refers to either `entry` or `now`, so both must outlive its use; a temporary passed
// as `now` must not be kept past the full expression.
const json::Timestamp& end_or_now(const proto::TimeEntry& entry, const json::Timestamp& now) {
  return entry.end ? *entry.end : now;
}

// The last entry of those `chosen` accepts whose `key` is the greatest (later ones win ties).
template <class Chosen, class Key>
const proto::TimeEntry* latest(const std::vector<proto::TimeEntry>& entries, Chosen chosen,
                               Key key) {
  const proto::TimeEntry* best = nullptr;
  for (const proto::TimeEntry& entry : entries) {
    // Testing "not less" instead of "greater" is what lets a later entry win a tie. The pointer
    // returned leads into `entries` and is null when nothing was accepted.
    if (chosen(entry) && (best == nullptr || !(key(entry) < key(*best)))) best = &entry;
  }
  return best;
}

std::vector<proto::TimeEntry> by_start(std::vector<proto::TimeEntry> entries) {
  // The stable sort keeps entries with the same start in their stored order, so repeated listings
  // do not shuffle them.
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const proto::TimeEntry& a, const proto::TimeEntry& b) { return a.start < b.start; });
  return entries;
}

json::Value timestamp_json(const json::Timestamp& time) {
  return json::Value(json::to_string(time));
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

json::Array entries_json(const std::vector<proto::TimeEntry>& entries, std::size_t count,
                         const std::vector<proto::TimeProject>& projects,
                         const json::Timestamp& now) {
  json::Array out;
  // `count` may exceed the number of entries, so the reservation and the loop are both bounded by
  // the smaller of the two.
  out.reserve(std::min(count, entries.size()));
  for (std::size_t i = 0; i < entries.size() && i < count; ++i) {
    out.push_back(time_entry_json(entries[i], projects, now));
  }
  return out;
}

}  // namespace

TimeSnapshot live_time_data(std::vector<proto::TimeProject> projects,
                            std::vector<proto::TimeEntry> entries) {
  std::erase_if(projects, [](const proto::TimeProject& project) { return project.removed; });
  std::erase_if(entries, [](const proto::TimeEntry& entry) { return entry.removed; });
  return TimeSnapshot{std::move(projects), std::move(entries)};
}

std::optional<proto::ClientIdentity> acting_time_owner(
    const std::vector<proto::TimeEntry>& entries) {
  // A running entry shows best who is at work, so the one started last decides. Only when nothing
  // is running does the entry updated last decide; that second search has no filter and would
  // count a removed entry still in the list.
  const proto::TimeEntry* chosen =
      latest(entries, is_running, [](const proto::TimeEntry& e) { return e.start; });
  if (chosen == nullptr) {
    chosen = latest(
        entries, [](const proto::TimeEntry&) { return true; },
        [](const proto::TimeEntry& e) { return e.updated_at; });
  }
  // None here means that there are no entries at all; the chosen entry may also have no owner of
  // its own.
  if (chosen == nullptr) return std::nullopt;
  return chosen->owner;
}

bool is_own_time_entry(const proto::TimeEntry& entry,
                       const std::optional<proto::ClientIdentity>& owner) {
  // Only the accounts are compared, so entries made on different devices of one account belong
  // together. An entry without an owner, or whose owner has no account, matches an `owner` that
  // likewise has none.
  return account_of(entry.owner) == account_of(owner);
}

std::vector<json::Uuid> running_entry_ids_of_owner(
    const std::vector<proto::TimeEntry>& entries,
    const std::optional<proto::ClientIdentity>& owner) {
  std::vector<json::Uuid> ids;
  for (const proto::TimeEntry& entry : entries) {
    if (is_running(entry) && is_own_time_entry(entry, owner)) ids.push_back(entry.id);
  }
  return ids;
}

std::vector<proto::TimeEntry> entries_of_owner_in_range(
    const std::vector<proto::TimeEntry>& entries, const std::optional<proto::ClientIdentity>& owner,
    const json::Timestamp& from, const json::Timestamp& to, const json::Timestamp& now) {
  std::vector<proto::TimeEntry> chosen;
  for (const proto::TimeEntry& entry : entries) {
    // Both comparisons are strict, so an entry that only touches the range is left out: one from
    // 09:00 to 10:00 is not in a range that starts at 10:00. One that began before the range and
    // reaches into it is included.
    if (is_own_time_entry(entry, owner) && entry.start < to && from < end_or_now(entry, now)) {
      chosen.push_back(entry);
    }
  }
  return by_start(std::move(chosen));
}

std::int64_t whole_minutes(const json::Timestamp& from, const json::Timestamp& to) {
  // A running entry whose start lies after `now` counts as 0 minutes instead of a negative number.
  if (!(from < to)) return 0;
  std::int64_t seconds = to.seconds - from.seconds;
  // Borrows a second when the nanoseconds run backwards: from 0.9 s to 60.1 s the difference is
  // 60, but only 59 full seconds have passed, which gives 0 minutes.
  if (to.nanos < from.nanos) --seconds;
  return seconds / 60;
}

json::Value time_entry_json(const proto::TimeEntry& entry,
                            const std::vector<proto::TimeProject>& projects,
                            const json::Timestamp& now) {
  json::Value project;
  if (entry.project_id) {
    const auto found =
        std::find_if(projects.begin(), projects.end(),
                     [&](const proto::TimeProject& p) { return p.id == *entry.project_id; });
    // The project stays null both when the entry has none and when its id is not in `projects`, as
    // after live_time_data dropped a removed project. Archived projects are still named.
    if (found != projects.end()) project = json::Value(found->name);
  }
  json::Array tags;
  tags.reserve(entry.tags.size());
  for (const std::string& tag : entry.tags) tags.emplace_back(tag);
  json::Object out;
  out.insert("description", json::Value(entry.description));
  out.insert("end", entry.end ? timestamp_json(*entry.end) : json::Value());
  out.insert("id", json::Value(json::to_string(entry.id)));
  out.insert("minutes", json::Value(whole_minutes(entry.start, end_or_now(entry, now))));
  out.insert("project", std::move(project));
  out.insert("start", timestamp_json(entry.start));
  out.insert("tags", json::Value(std::move(tags)));
  return json::Value(std::move(out));
}

json::Value time_project_json(const proto::TimeProject& project) {
  json::Object out;
  out.insert("archived", json::Value(project.archived));
  out.insert("client", optional_text(project.client));
  out.insert("color", json::Value(project.color));
  out.insert("id", json::Value(json::to_string(project.id)));
  out.insert("name", json::Value(project.name));
  return json::Value(std::move(out));
}

json::Value time_project_list_json(const std::vector<proto::TimeProject>& projects) {
  json::Array out;
  for (const proto::TimeProject& project : projects) {
    if (project.archived) continue;
    json::Object item;
    item.insert("client", optional_text(project.client));
    item.insert("id", json::Value(json::to_string(project.id)));
    item.insert("name", json::Value(project.name));
    out.emplace_back(std::move(item));
  }
  return json::Value(std::move(out));
}

json::Timestamp local_day_start(const json::Timestamp& now) {
  // Used when the system cannot place today's midnight, for example in a zone that skips it when
  // clocks go forward; the day then counts as the last 24 hours.
  const json::Timestamp day_before{now.seconds - 86'400, now.nanos};
  auto today = local_civil_time(now.seconds);
  if (!today) return day_before;
  today->hour = today->minute = today->second = 0;
  const auto midnight = earliest_local_instant(*today);
  return midnight ? json::Timestamp{*midnight, 0} : day_before;
}

json::Value timer_status_result(const TimeSnapshot& data,
                                const std::optional<proto::ClientIdentity>& owner,
                                const json::Timestamp& now) {
  const json::Timestamp day_start = local_day_start(now);
  json::Array running;
  std::vector<proto::TimeEntry> today;
  for (const proto::TimeEntry& entry : data.entries) {
    if (!is_own_time_entry(entry, owner)) continue;
    // The end alone is tested, since removed entries are expected to be gone from the snapshot. A
    // running entry is usually listed twice, here and under today's entries.
    if (!entry.end) running.push_back(time_entry_json(entry, data.projects, now));
    if (day_start < end_or_now(entry, now)) today.push_back(entry);
  }
  today = by_start(std::move(today));
  std::int64_t total = 0;
  for (const proto::TimeEntry& entry : today) {
    // The start is moved up to the start of the day: an entry from 23:00 to 01:00 adds 60 minutes,
    // though its own "minutes" says 120. Each entry is rounded down by itself, so two of 90
    // seconds add 2 minutes, not 3.
    total += whole_minutes(std::max(entry.start, day_start), end_or_now(entry, now));
  }
  json::Object day;
  day.insert("entries", json::Value(entries_json(today, today.size(), data.projects, now)));
  day.insert("total_minutes", json::Value(total));
  json::Object out;
  out.insert("projects", time_project_list_json(data.projects));
  out.insert("running", json::Value(std::move(running)));
  out.insert("today", json::Value(std::move(day)));
  return json::Value(std::move(out));
}

json::Value time_entries_result(const TimeSnapshot& data,
                                const std::optional<proto::ClientIdentity>& owner,
                                const json::Timestamp& from, const json::Timestamp& to,
                                const json::Timestamp& now, std::size_t shown) {
  const std::vector<proto::TimeEntry> matched =
      entries_of_owner_in_range(data.entries, owner, from, to, now);
  // `shown` is cut to the cap and to the number of matches, so the comparison below tells whether
  // entries were left out and the note gives the number really listed.
  shown = std::min({shown, kMostListedEntries, matched.size()});
  std::int64_t total = 0;
  for (const proto::TimeEntry& entry : matched) {
    // The total runs over every match, not just those listed, and clips both ends: an entry from
    // 08:00 to 12:00 in a range from 10:00 to 11:00 adds 60 minutes.
    total += whole_minutes(std::max(entry.start, from), std::min(to, end_or_now(entry, now)));
  }
  json::Object out;
  out.insert("entries", json::Value(entries_json(matched, shown, data.projects, now)));
  out.insert("from", timestamp_json(from));
  // The matches are sorted by start, so the entries left out are those that start last.
  if (matched.size() > shown) {
    out.insert("note", json::Value(fmt::format(
                           "{} entries in the range, the first {} shown; narrow the range for "
                           "the rest",
                           matched.size(), shown)));
  }
  out.insert("projects", time_project_list_json(data.projects));
  out.insert("to", timestamp_json(to));
  out.insert("total_minutes", json::Value(total));
  return json::Value(std::move(out));
}

}  // namespace korvel::mcp
