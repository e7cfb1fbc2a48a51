// The team tools that put workers to work and gather what they did: an assignment, a handoff
// waited on, a wait for workers, a worker's result, and the merge of their branches.

#include "client/mcp/families/team_call.h"

#include <fmt/format.h>

#include "client/node_requests/teams.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_context.h"
#include "core/result/result_try.h"
#include "node/ask.h"
#include "protocol/codec/entry.h"
#include "protocol/team_records.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using namespace team_json;
using M = ServerMessage;

namespace {

// Any source other than Explicit is named as the fallback. The two words are the ones the legend
// of team_status explains, so they have to change together.
std::string_view report_source_name(proto::WorkerReportSource source) {
  return source == proto::WorkerReportSource::Explicit ? "explicit" : "stop_hook_fallback";
}

// The worker an assignment's arguments name.
template <class Args>
WorkerWords worker_words(const Args& args) {
  // The values follow the order of WorkerWords' fields. All six have the same type, so two swapped
  // lines would still compile and would, say, send the model as the role.
  return WorkerWords{
      tool_framework::given(args.name),  tool_framework::given(args.agent),
      tool_framework::given(args.model), tool_framework::given(args.role),
      tool_framework::given(args.tier),  tool_framework::given(args.permission_mode)};
}

}  // namespace

asio::awaitable<Result<std::string>> TeamCall::assign(const team_tools::TeamAssignArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto prompt, tool_framework::judged(args.prompt));
  // An unknown agent, tier or permission mode ends the call here, before the node is asked to
  // start anyone.
  KORVEL_CO_ASSIGN_OR_RETURN(auto choice, read_worker_choice(worker_words(args)));
  const ClientMessage::Assign request{context_.team_id,  choice.name,           std::nullopt,
                                      std::move(prompt), choice.agent,          choice.role,
                                      choice.tier,       choice.permission_mode};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
  const auto& r = reply;
  // Being queued is a success, not an error: the note tells the caller that the assignment will
  // start by itself, so it need not be sent again.
  json::Value note = r.queued
                         ? json::Value(
                               "team is at its worker cap; this assignment starts automatically "
                               "when a worker reports")
                         : json::Value(nullptr);
  // The ids and the queue position are null where the node gave none. The position keeps its
  // number in a wrapper, so it is unwrapped by hand instead of going through optional_value.
  co_return json::to_compact(
      obj({{"worker_session_id", optional_value(r.worker_session_id)},
           {"queued", json::Value(r.queued)},
           {"queue_position",
            r.queue_position ? json::Value(r.queue_position->value) : json::Value(nullptr)},
           {"assignment_id", optional_value(r.assignment_id)},
           {"note", note}}));
}

asio::awaitable<Result<std::string>> TeamCall::handoff(const team_tools::TeamHandoffArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto prompt, tool_framework::judged(args.prompt));
  KORVEL_CO_ASSIGN_OR_RETURN(auto choice, read_worker_choice(worker_words(args)));
  // This one value goes to the node and also lengthens the wait for the reply. If the two
  // differed, the client could give up while the node was still rightly waiting: with 60,000 ms,
  // the reply may take the ordinary bound plus a minute.
  const auto timeout = node_requests::timeout_ms(tool_framework::given(args.timeout_seconds));
  const ClientMessage::Handoff request{
      context_.team_id, choice.name, std::nullopt, std::move(prompt),
      choice.agent,     choice.role, choice.tier,  choice.permission_mode,
      timeout};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection_, request, nullptr, wait_bound(timeout)));
  const auto& r = reply;
  // Both values may be absent, and an absent one compares unequal. So verified needs a stated
  // success from the worker itself: success through the stop hook, or no success value at all,
  // gives false.
  const bool verified = r.success == true && r.reported_via == proto::WorkerReportSource::Explicit;
  // An unfinished worker is a normal answer, with timed_out true and a hint to go on with
  // team_wait. A worker that finished and failed has completed true and timed_out false.
  co_return json::to_compact(obj(
      {{"worker_session_id", uuid_value(r.worker_session_id)},
       {"completed", json::Value(r.completed)},
       {"success", optional_value(r.success)},
       {"result", optional_value(r.result)},
       {"reported_via",
        r.reported_via ? json::Value(report_source_name(*r.reported_via)) : json::Value(nullptr)},
       {"verified", json::Value(verified)},
       {"timed_out", json::Value(!r.completed)},
       {"hint", r.completed ? json::Value(nullptr)
                            : json::Value("worker still running; use team_wait to keep waiting")},
       {"wait_id", optional_value(r.wait_id)}}));
}

asio::awaitable<Result<std::string>> TeamCall::wait(const team_tools::TeamWaitArgs& args) {
  // One bad id refuses the whole call, so the wait never covers fewer workers than the caller
  // named.
  KORVEL_CO_ASSIGN_OR_RETURN(auto workers,
                             session_ids_of(args.worker_session_ids, "worker_session_ids"));
  const auto timeout = node_requests::timeout_ms(tool_framework::given(args.timeout_seconds));
  const ClientMessage::TeamWait request{context_.team_id, std::move(workers), timeout,
                                        std::nullopt};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection_, request, nullptr, wait_bound(timeout)));
  const auto r = reply;

  // The wait's reply says who finished, and the team's record is read for what they reported. It
  // is asked for after the wait, since an earlier copy could lack the results that ended it.
  const ClientMessage::GetTeam get{context_.team_id};
  // A failed send ends the call, whereas a missing or failed reply below just leaves
  // worker_results null.
  KORVEL_CO_TRY(co_await connection_.send(ClientMessage{get}));
  json::Value results(nullptr);
  // A list that names another team answers another client's question.
  const node::Accepts about_this_team = node::declared_answers(get);
  auto teams =
      co_await tool_framework::reply_step(connection_, about_this_team, node::reply_timeout());
  // The results are an extra. With no list, no entry for this team or no such key, the outcome of
  // the wait is still answered.
  if (teams) {
    if (const proto::Team* own =
            node_requests::team_of(context_.team_id, teams->get<M::TeamList>())) {
      const json::Value team = to_json_value(*own);
      // Copied out, because `found` points into `team`, which is gone at the end of this block.
      if (const json::Value* found = team.as_object().find("worker_results")) results = *found;
    }
  }
  co_return json::to_compact(obj({{"completed_workers", uuid_list(r.completed_workers)},
                                  {"pending_workers", uuid_list(r.pending_workers)},
                                  {"timed_out", json::Value(r.timed_out)},
                                  {"worker_results", results}}));
}

asio::awaitable<Result<std::string>> TeamCall::report_result(
    const team_tools::TeamReportResultArgs& args) {
  // Success has to be judged first: a report without a usable verdict is refused and not guessed.
  KORVEL_CO_ASSIGN_OR_RETURN(auto success, tool_framework::judged(args.success));
  // Sent as Explicit under the caller's own session id. That source is what handoff demands for
  // verified, and what keeps the worker off team_status's unverified list.
  const ClientMessage::ReportWorkerResult request{context_.team_id, context_.session_id, success,
                                                  tool_framework::given(args.result),
                                                  proto::WorkerReportSource::Explicit};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
  const auto& r = reply;
  // With two of five workers done, the text reads "result recorded (2/5 workers reported)".
  co_return fmt::format("result recorded ({}/{} workers reported)", r.reported_count.value,
                        r.total_workers.value);
}

asio::awaitable<Result<std::string>> TeamCall::merge(const team_tools::TeamMergeArgs& args) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto workers,
                             session_ids_of(args.worker_session_ids, "worker_session_ids"));
  // Leaving dry_run out means true, so a real merge is requested only when the caller passes
  // false. Changing this default would turn previews into merges.
  const ClientMessage::TeamMerge request{context_.team_id, std::move(workers),
                                         tool_framework::given(args.target_branch),
                                         tool_framework::given(args.dry_run).value_or(true)};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
  const auto& r = reply;
  json::Array entries;
  json::Array conflicting;
  for (const proto::MergePreview& preview : r.entries) {
    entries.push_back(to_json_value(preview));
    // A branch with conflicts is listed twice, in full under entries and by name here. If branch a
    // is clean and b has one conflict, entries holds both and conflicting_branches holds b.
    if (!preview.conflicts.empty()) conflicting.push_back(json::Value(preview.branch));
  }
  // The target branch and dry_run are taken from the reply, not from the arguments, so the answer
  // shows what the node reports having done.
  co_return json::to_pretty(obj({{"target_branch", json::Value(r.target_branch)},
                                 {"dry_run", json::Value(r.dry_run)},
                                 {"entries", json::Value(std::move(entries))},
                                 {"conflicting_branches", json::Value(std::move(conflicting))}}));
}

}  // namespace korvel::mcp
