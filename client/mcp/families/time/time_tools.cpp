// The handlers of the time tracking tools. Every call loads the time data of the 30 days before
// now and the day after it first, infers whose time it acts on from that data, and only then
// reads its arguments; each request opens a connection of its own, one after the other.

#include <fmt/format.h>

#include <algorithm>

#include "client/mcp/families/time/time_args.h"
#include "client/mcp/families/time/time_results.h"
#include "client/mcp/gen/time_tools.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_context.h"
#include "client/tool_framework/tool_request.h"
#include "client/tool_framework/tool_text.h"
#include "core/result/result_try.h"
#include "protocol/json/calendar.h"
#include "protocol/time_tracking.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using Owner = std::optional<proto::ClientIdentity>;

namespace {

// Counted in seconds because `shifted` moves the seconds of a timestamp: 30 * 86,400 = 2,592,000.
// The acting owner is inferred from what this window brings, so changing it also changes whose
// time a call may act on.
constexpr std::int64_t kSnapshotPast = 2'592'000;    // 30 days
constexpr std::int64_t kSnapshotAhead = 86'400;      // 1 day
// The reach of the second lookup in `find_own_time_entry`, 1830 * 86,400 seconds. An entry the
// node does not send for this window is answered as not existing.
constexpr std::int64_t kFallbackPast = 158'112'000;  // 1830 days

// Works on its own copy, so the call's `now` stays as it was. A negative count goes back in time,
// and the rest of the timestamp is kept.
json::Timestamp shifted(json::Timestamp time, std::int64_t seconds) {
  time.seconds += seconds;
  return time;
}

// One request and the answer about its subject; the node's `time_error` fails the step with its
// message.
template <class Request>
asio::awaitable<Result<typename proto::ReplyOf<Request>::type>> time_request(
    const tool_framework::Endpoint& endpoint, const Request& request) {
  // Two failures are told apart here: the macro ends the step when the exchange itself fails,
  // while an `answer` without a value is the node's refusal, whose message becomes the error the
  // tool returns.
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await ask(endpoint, request));
  if (!answer) co_return Error{std::move(answer.error().message)};
  co_return std::move(*answer);
}

// The one way time data enters these tools. Passing both lists through `live_time_data` keeps
// removed projects and entries out of lookups, owner inference and totals alike.
asio::awaitable<Result<TimeSnapshot>> request_time_data(const tool_framework::Endpoint& endpoint,
                                                        const json::Timestamp& from,
                                                        const json::Timestamp& to) {
  const ClientMessage::ListTimeData request{from, to};
  KORVEL_CO_ASSIGN_OR_RETURN(auto answer, co_await time_request(endpoint, request));
  co_return live_time_data(std::move(answer.projects), std::move(answer.entries));
}

// Starting, stopping, saving and removing an entry all get a reply with an `entry` member, so one
// template serves the four requests. The entry returned is the node's, not the one that was sent.
template <class Request>
asio::awaitable<Result<proto::TimeEntry>> entry_request(const tool_framework::Endpoint& endpoint,
                                                        const Request& request) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto saved, co_await time_request(endpoint, request));
  co_return std::move(saved.entry);
}

// The counterpart for projects, whose save and remove replies carry a `project` member.
template <class Request>
asio::awaitable<Result<proto::TimeProject>> project_request(
    const tool_framework::Endpoint& endpoint, const Request& request) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto saved, co_await time_request(endpoint, request));
  co_return std::move(saved.project);
}

}  // namespace

// What every step of one call shares: its one now, the first time data and the acting owner. The
// tools' bodies take it from the handlers the generator writes (gen/time_binders.inc), so it is
// not local to this file.
struct TimeCall {
  // Held by reference, so a TimeCall must not outlive the context its tool was called with.
  const tool_framework::ToolContext& context;
  // Taken once, before the first request. The window, the running durations and the stamps of new
  // entries are all measured from this same instant, so the figures in one answer agree.
  json::Timestamp now;
  // Loaded once and not refreshed after a save: entries the call changes are still rendered
  // against the projects known at its start.
  TimeSnapshot data;
  Owner owner;

  const tool_framework::Endpoint& endpoint() const { return context.endpoint; }

  // The owner a new timer or entry gets: the acting owner on this machine, or none.
  Owner new_owner() const {
    // With no owner inferred, for instance when the window holds no entries, the new timer or
    // entry is sent without one.
    if (!owner) return std::nullopt;
    return owner_on_this_machine(*owner, machine_name());
  }

  // Also fits entries that are not in `data`, such as a node's reply or an older entry: just the
  // projects and `now` come from the call.
  json::Value entry_json(const proto::TimeEntry& entry) const {
    return time_entry_json(entry, data.projects, now);
  }

  std::optional<std::string> token() const { return context.endpoint.token; }

  // A text beyond the limit is clipped here. `listing_text` avoids that for listings by trying
  // smaller ones first.
  std::string text(const json::Value& result) const {
    return tool_framework::tool_text_from_json_value(result, tool_framework::kToolStringLimit,
                                                     token());
  }

  // Wraps the value under one key that says what happened, so a started timer reads {"started":
  // {...}}.
  std::string text(std::string_view key, json::Value value) const {
    json::Object result;
    result.insert(std::string(key), std::move(value));
    return text(json::Value(std::move(result)));
  }
};

namespace {

// Runs before any tool reads its arguments, so a node that cannot be reached is reported ahead of
// a wrong argument.
asio::awaitable<Result<TimeCall>> begin_time_call(const tool_framework::ToolContext& context) {
  const json::Timestamp now = json::timestamp_now();
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto data, co_await request_time_data(context.endpoint, shifted(now, -kSnapshotPast),
                                            shifted(now, kSnapshotAhead)));
  // Has to be worked out before the next statement moves `data` into the call.
  Owner owner = acting_time_owner(data.entries);
  co_return TimeCall{context, now, std::move(data), std::move(owner)};
}

// The caller's entry with that id: from the first time data, else from the last 1830 days.
asio::awaitable<Result<proto::TimeEntry>> find_own_time_entry(const TimeCall& call,
                                                              const json::Uuid& id) {
  // Matches on the id alone. Ownership is tested after the search, so that a missing entry and one
  // of another account get different messages.
  const auto with_id = [&id](const proto::TimeEntry& entry) { return entry.id == id; };
  std::optional<proto::TimeEntry> found;
  if (auto it = std::find_if(call.data.entries.begin(), call.data.entries.end(), with_id);
      it != call.data.entries.end()) {
    found = *it;
  } else {
    // A second request, made just for an id the first data lacks. Its window ends at `now` and its
    // reply is not merged into the call, so later steps still see the first data.
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto older,
        co_await request_time_data(call.endpoint(), shifted(call.now, -kFallbackPast), call.now));
    if (auto it = std::find_if(older.entries.begin(), older.entries.end(), with_id);
        it != older.entries.end()) {
      found = std::move(*it);
    }
  }
  const std::string text = json::to_string(id);
  if (!found) {
    co_return Error{fmt::format("no time entry {}; korvel_time_entries lists them", text)};
  }
  // Applies to both sources of the entry. When the call has no owner, just entries without an
  // account pass.
  if (!is_own_time_entry(*found, call.owner)) {
    co_return Error{fmt::format("time entry {} belongs to another account", text)};
  }
  co_return std::move(*found);
}

// The project a "project" argument names, or none when it names none.
Result<std::optional<json::Uuid>> project_pick(
    const TimeCall& call, const tool_framework::Checked<std::optional<std::string>>& text) {
  if (!text || !*text) return std::optional<json::Uuid>();
  // A text that cannot be resolved fails the call rather than yielding an entry without a project.
  // Callers run this before they send anything.
  KORVEL_ASSIGN_OR_RETURN(auto project, resolve_time_project(call.data.projects, **text));
  return std::optional<json::Uuid>(project.id);
}

// The project a required "project" argument names.
Result<proto::TimeProject> project_ref(const TimeCall& call,
                                       const tool_framework::Checked<std::string>& text) {
  // The argument is required, so a refused value ends the step here. The whole project is
  // returned, not just its id, because the update changes a copy of it and the delete shows it in
  // its answer.
  KORVEL_ASSIGN_OR_RETURN(auto given, tool_framework::judged(text));
  return resolve_time_project(call.data.projects, given);
}

// Creating and updating both end here, with `word` as the key of the answer. `word` is a view that
// is read after the node has replied, so it must outlive the wait; the callers pass string
// literals.
asio::awaitable<Result<std::string>> save_entry(const TimeCall& call, proto::TimeEntry entry,
                                                std::string_view word) {
  const ClientMessage::SaveTimeEntry request{std::move(entry)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto saved, co_await entry_request(call.endpoint(), request));
  co_return call.text(word, call.entry_json(saved));
}

// Works as `save_entry` does, with the same demand on `word`. The answer shows the project as the
// node returned it.
asio::awaitable<Result<std::string>> save_project(const TimeCall& call, proto::TimeProject project,
                                                  std::string_view word) {
  const ClientMessage::SaveTimeProject request{std::move(project)};
  KORVEL_CO_ASSIGN_OR_RETURN(auto saved, co_await project_request(call.endpoint(), request));
  co_return call.text(word, time_project_json(saved));
}

// Sends no request of its own: the data loaded at the start of the call already holds the running
// entries and today's.
asio::awaitable<Result<std::string>> timer_status(const TimeCall& call,
                                                  const time_tools::TimerStatusArgs&) {
  co_return call.text(timer_status_result(call.data, call.owner, call.now));
}

// The project and tags are settled before the request goes out, so an error in either leaves no
// timer started.
asio::awaitable<Result<std::string>> timer_start(const TimeCall& call,
                                                 const time_tools::TimerStartArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto project, project_pick(call, args.project));
  KORVEL_CO_ASSIGN_OR_RETURN(auto tags, tool_framework::judged(args.tags));
  ClientMessage::StartTimer request{};
  request.description = tool_framework::given(args.description).value_or("");
  request.project_id = project;
  request.tags = std::move(tags);
  request.owner = call.new_owner();
  KORVEL_CO_ASSIGN_OR_RETURN(auto started, co_await entry_request(call.endpoint(), request));
  co_return call.text("started", call.entry_json(started));
}

// Stops the one entry named, or every running entry of the acting owner when no id is given. Both
// cases become a list of ids, so one loop serves them.
asio::awaitable<Result<std::string>> timer_stop(const TimeCall& call,
                                                const time_tools::TimerStopArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto id,
                             tool_framework::read_tool_uuid_arg(args.entry_id, "entry_id"));
  const std::vector<json::Uuid> ids =
      id ? std::vector<json::Uuid>{*id} : running_entry_ids_of_owner(call.data.entries, call.owner);
  // Reached just when no id was given, since a given id makes a list of one. It is a plain
  // sentence and a success, not an error.
  if (ids.empty()) co_return std::string("No timer is running.");
  json::Array stopped;
  // One request after the other, and the first failure ends the call. With three ids, an error on
  // the second means the first request was already answered and the third is never sent.
  for (const json::Uuid& each : ids) {
    const ClientMessage::StopTimer request{each};
    KORVEL_CO_ASSIGN_OR_RETURN(auto entry, co_await entry_request(call.endpoint(), request));
    stopped.push_back(call.entry_json(entry));
  }
  // An array even for a single timer, so the reader of the answer meets one shape.
  co_return call.text("stopped", json::Value(std::move(stopped)));
}

// The listing with as many of its first entries as the result text holds without being clipped,
// at most 500: a clipped text would lose the range's total and the note that says what is left.
std::string listing_text(const TimeCall& call, const TimeSnapshot& listed, const TimeRange& range) {
  // Gives no value when the text would exceed the limit. The total covers every matched entry
  // whatever `shown` is, so a shorter listing still reports the full time.
  const auto render = [&](std::size_t shown) {
    return tool_framework::unclipped_tool_text(
        time_entries_result(listed, call.owner, range.from, range.to, call.now, shown),
        tool_framework::kToolStringLimit, call.token());
  };
  // The usual case costs one rendering; the search below is for listings that are too long.
  if (auto whole = render(kMostListedEntries)) return std::move(*whole);
  // The listing without entries is the starting point of the search, so `best` holds a valid text
  // even if not one entry fits.
  std::optional<std::string> best = render(0);
  // The projects are part of the result too, so it can be too long with no entries at all. Then a
  // clipped text is the answer.
  if (!best) {
    return call.text(time_entries_result(listed, call.owner, range.from, range.to, call.now));
  }
  // The search keeps two facts: a listing of `fits` entries fits and one of `too_many` does not.
  // Zero and 500 were both tried above, so they hold from the start. The gap of 500 halves to 1 in
  // at most nine renderings. If 180 entries are the most that fit, 250 fails, 125 fits, 187 fails
  // and 156 fits, and so on until 180 and 181 remain.
  std::size_t fits = 0;
  std::size_t too_many = kMostListedEntries;
  while (too_many - fits > 1) {
    const std::size_t middle = fits + (too_many - fits) / 2;
    if (auto text = render(middle)) {
      fits = middle;
      // Kept along with its count, so the winning listing need not be rendered again.
      best = std::move(text);
    } else {
      too_many = middle;
    }
  }
  return std::move(*best);
}

// Loads the asked range anew, since it may reach outside the first window. The owner still comes
// from the first data, so the range does not change whose entries are listed.
asio::awaitable<Result<std::string>> time_entries(const TimeCall& call,
                                                  const time_tools::TimeEntriesArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto range, read_time_range(args, call.now));
  KORVEL_CO_ASSIGN_OR_RETURN(auto listed,
                             co_await request_time_data(call.endpoint(), range.from, range.to));
  co_return listing_text(call, listed, range);
}

asio::awaitable<Result<std::string>> time_entry_create(
    const TimeCall& call, const time_tools::TimeEntryCreateArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto times, read_entry_times(entry_time_fields(args), std::nullopt));
  KORVEL_CO_ASSIGN_OR_RETURN(auto project, project_pick(call, args.project));
  KORVEL_CO_ASSIGN_OR_RETURN(auto tags, tool_framework::judged(args.tags));
  proto::TimeEntry entry{};
  // The id is made on this side, because the message that creates an entry is the same one that
  // updates it and carries a complete entry.
  entry.id = tool_framework::new_request_id();
  entry.description = tool_framework::given(args.description).value_or("");
  entry.project_id = project;
  entry.tags = std::move(tags);
  entry.start = times.start;
  entry.end = times.end;
  entry.owner = call.new_owner();
  // Both stamps take the call's one `now`, so a new entry starts out with equal creation and
  // change times.
  entry.created_at = call.now;
  entry.updated_at = call.now;
  co_return co_await save_entry(call, std::move(entry), "created");
}

asio::awaitable<Result<std::string>> time_entry_update(
    const TimeCall& call, const time_tools::TimeEntryUpdateArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto id,
                             tool_framework::read_tool_uuid_arg(args.entry_id, "entry_id"));
  // The whole entry is needed, as the save sends a complete one: fields the arguments leave alone
  // go back as they were loaded. This step also refuses entries of another account.
  KORVEL_CO_ASSIGN_OR_RETURN(auto entry, co_await find_own_time_entry(call, id));
  KORVEL_CO_ASSIGN_OR_RETURN(auto changed,
                             apply_time_entry_changes(std::move(entry), args, call.data.projects));
  co_return co_await save_entry(call, std::move(changed), "updated");
}

asio::awaitable<Result<std::string>> time_entry_delete(
    const TimeCall& call, const time_tools::TimeEntryDeleteArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto id,
                             tool_framework::read_tool_uuid_arg(args.entry_id, "entry_id"));
  // Looked up first for two reasons: it refuses an entry of another account before the removal is
  // sent, and it keeps the entry for the answer.
  KORVEL_CO_ASSIGN_OR_RETURN(auto entry, co_await find_own_time_entry(call, id));
  const ClientMessage::RemoveTimeEntry request{id};
  // The reply is used just for its success; the answer shows the entry as it was loaded.
  KORVEL_CO_TRY(co_await entry_request(call.endpoint(), request));
  co_return call.text("deleted", call.entry_json(entry));
}

// The fresh id and the call's `now` are passed in, so the project is complete before the single
// request that saves it.
asio::awaitable<Result<std::string>> time_project_create(
    const TimeCall& call, const time_tools::TimeProjectCreateArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto project,
      read_new_time_project(args, call.data.projects, tool_framework::new_request_id(), call.now));
  co_return co_await save_project(call, std::move(project), "created");
}

// The changes go onto the project from the call's data, and the result is saved whole.
asio::awaitable<Result<std::string>> time_project_update(
    const TimeCall& call, const time_tools::TimeProjectUpdateArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto project, project_ref(call, args.project));
  KORVEL_CO_ASSIGN_OR_RETURN(auto changed, apply_time_project_changes(std::move(project), args));
  co_return co_await save_project(call, std::move(changed), "updated");
}

asio::awaitable<Result<std::string>> time_project_delete(
    const TimeCall& call, const time_tools::TimeProjectDeleteArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto project, project_ref(call, args.project));
  // The argument may name the project in a form other than its id, so the id sent is that of the
  // resolved project. The same copy supplies the answer after the removal.
  const ClientMessage::RemoveTimeProject request{project.id};
  KORVEL_CO_TRY(co_await project_request(call.endpoint(), request));
  co_return call.text("deleted", time_project_json(project));
}

// Loads the call's time data, then runs the tool's steps on it and on its arguments.
template <class Args>
asio::awaitable<Result<std::string>> run_time_tool(
    const tool_framework::ToolContext& context, const Args& args,
    asio::awaitable<Result<std::string>> (*steps)(const TimeCall&, const Args&)) {
  // The call lives in this coroutine's frame and the steps take it by reference. Awaiting them
  // here, instead of handing their awaitable back, keeps it alive until they finish.
  KORVEL_CO_ASSIGN_OR_RETURN(auto call, co_await begin_time_call(context));
  co_return co_await steps(call, args);
}

}  // namespace

}  // namespace korvel::mcp

#include "client/mcp/gen/time_binders.inc"
