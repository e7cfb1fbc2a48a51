#include "client/mcp/families/team.h"

#include <fmt/format.h>

#include <cmath>

#include "client/mcp/families/agent_context/agent_context_tools.h"
#include "client/mcp/families/team_args.h"
#include "client/mcp/gen/team_tools.h"
#include "client/node_requests/teams.h"
#include "client/tool_framework/tool_args.h"
#include "client/tool_framework/tool_context.h"
#include "client/tool_framework/tool_table.h"
#include "core/result/result_try.h"
#include "node/ask.h"
#include "protocol/codec/entry.h"
#include "protocol/connection.h"
#include "protocol/team_records.h"
#include "protocol/teams.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using M = ServerMessage;

namespace {

// How long a request may wait for the node: the ordinary reply bound, or the wait the tool asked
// the node for plus that bound.
std::chrono::milliseconds wait_bound(std::optional<std::uint64_t> requested_ms) {
  const auto base = node::reply_timeout();
  if (!requested_ms) return base;
  const std::uint64_t cap = 24ull * 3600 * 1000;  // a day, far above any wait a node allows
  return base + std::chrono::milliseconds(std::min(*requested_ms, cap));
}

json::Value obj(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Object out;
  for (const auto& [key, value] : members) out.insert(std::string(key), value);
  return json::Value(std::move(out));
}

json::Value uuid_value(const json::Uuid& id) {
  return json::Value(json::to_string(id));
}
template <class T>
json::Value optional_value(const std::optional<T>& v) {
  if (!v) return json::Value(nullptr);
  if constexpr (std::is_same_v<T, json::Uuid>) {
    return uuid_value(*v);
  } else {
    return json::Value(*v);
  }
}
json::Value uuid_list(const std::vector<json::Uuid>& ids) {
  json::Array out;
  for (const json::Uuid& id : ids) out.push_back(uuid_value(id));
  return json::Value(std::move(out));
}

std::string_view report_source_name(proto::WorkerReportSource source) {
  return source == proto::WorkerReportSource::Explicit ? "explicit" : "stop_hook_fallback";
}

// The worker an assignment's arguments name.
template <class Args>
WorkerWords worker_words(const Args& args) {
  return WorkerWords{
      tool_framework::given(args.name),  tool_framework::given(args.agent),
      tool_framework::given(args.model), tool_framework::given(args.role),
      tool_framework::given(args.tier),  tool_framework::given(args.permission_mode)};
}

}  // namespace

// One team tool on an open connection. Each tool's body is one of its members, which the
// handlers the generator writes (gen/team_binders.inc) name, so it is not local to this file.
class TeamCall {
 public:
  TeamCall(const TeamContext& context, node::NodeConnection& connection)
      : context_(context), connection_(connection) {}

 public:
  // Each tool's body, run on the call's connection.
  asio::awaitable<Result<std::string>> status(const team_tools::TeamStatusArgs&) {
    const std::chrono::milliseconds bound = node::reply_timeout();
    KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::team_roster(
                                               connection_, context_.team_id, nullptr, bound));
    const auto& r = reply;
    const proto::MemberUsage* usage = nullptr;
    json::Array members;
    json::Array unverified;
    for (const proto::TeamMember& member : r.members) {
      if (member.session_id == context_.session_id && member.usage) usage = &*member.usage;
      if (member.result &&
          member.result->reported_via == proto::WorkerReportSource::StopHookFallback) {
        unverified.push_back(uuid_value(member.session_id));
      }
      members.push_back(to_json_value(member));
    }
    json::Value advice(nullptr);
    if (usage != nullptr && usage->context_pct) {
      const unsigned pct = *usage->context_pct;
      if (pct >= 60 && pct <= 74) {
        advice = json::Value(
            "Your context is filling up. Stop reading new material into it: pass file paths to "
            "workers, keep results short, and checkpoint your plan to disk now so a refresh stays "
            "cheap.");
      } else if (pct >= 75 && pct <= 100) {
        advice = json::Value(
            "Your context is nearly full. Write state to disk, publish team_summary, then call "
            "team_refresh_context with a carryover note.");
      }
    }
    json::Array queued;
    for (const auto& q : r.queued_assignments) queued.push_back(to_json_value(q));
    const json::Value result = obj(
        {{"you", obj({{"session_id", uuid_value(context_.session_id)},
                      {"role", json::Value(context_.role)},
                      {"usage", usage != nullptr ? to_json_value(*usage) : json::Value(nullptr)},
                      {"context_advice", advice}})},
         {"members", json::Value(std::move(members))},
         {"queued_assignments", json::Value(std::move(queued))},
         {"unverified_results", json::Value(std::move(unverified))},
         {"legend",
          obj({{"state",
                json::Value("working = agent process running (mid-turn); idle = alive, waiting for "
                            "a message; exited = process gone; unknown = session lives on another "
                            "node")},
               {"reported_via",
                json::Value("explicit = the worker asserted this outcome; stop_hook_fallback = the "
                            "worker exited without reporting and this is its salvaged last message "
                            "- success is unknown")},
               {"usage",
                json::Value("context_tokens = tokens in that member's conversation right now, "
                            "re-sent on every turn it takes; context_pct = share of its window; "
                            "context_window_source = reported (the CLI said so) or assumed "
                            "(derived from the model). totals are what the conversation has cost "
                            "so far")}})}});
    co_return json::to_pretty(result);
  }

  // A message to the member `to` names, or to every other member when there is no `to`.
  asio::awaitable<Result<std::string>> send(
      const tool_framework::Checked<std::string>& message_argument,
      const tool_framework::Checked<std::string>* to_argument) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto message, tool_framework::judged(message_argument));
    std::optional<json::Uuid> to;
    if (to_argument != nullptr) {
      KORVEL_CO_ASSIGN_OR_RETURN(auto text, tool_framework::judged(*to_argument));
      auto id = json::parse_uuid(text);
      if (!id) co_return Error{"'to' is not a valid UUID", id.error().message};
      to = *id;
    }
    const ClientMessage::RelayTeamMessage request{context_.team_id, context_.session_id, to,
                                                  std::move(message)};
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
    const auto& d = reply;
    json::Value note = d.undelivered.empty()
                           ? json::Value(nullptr)
                           : json::Value(
                                 "some members are not running on this node; they "
                                 "received nothing");
    co_return json::to_compact(obj({{"delivered", uuid_list(d.delivered)},
                                    {"undelivered", uuid_list(d.undelivered)},
                                    {"note", note}}));
  }

  asio::awaitable<Result<std::string>> send(const team_tools::TeamSendArgs& args) {
    return send(args.message, &args.to);
  }

  asio::awaitable<Result<std::string>> broadcast(const team_tools::TeamBroadcastArgs& args) {
    return send(args.message, nullptr);
  }

  asio::awaitable<Result<std::string>> inbox(const team_tools::TeamInboxArgs& args) {
    const ClientMessage::GetTeamInbox request{context_.team_id, context_.session_id,
                                              tool_framework::given(args.since_seq)};
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
    const auto& r = reply;
    json::Array messages;
    for (const auto& entry : r.messages) messages.push_back(to_json_value(entry));
    co_return json::to_compact(obj(
        {{"messages", json::Value(std::move(messages))}, {"next_seq", json::Value(r.next_seq)}}));
  }

  asio::awaitable<Result<std::string>> assign(const team_tools::TeamAssignArgs& args) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto prompt, tool_framework::judged(args.prompt));
    KORVEL_CO_ASSIGN_OR_RETURN(auto choice, read_worker_choice(worker_words(args)));
    const ClientMessage::Assign request{context_.team_id,  choice.name,           std::nullopt,
                                        std::move(prompt), choice.agent,          choice.role,
                                        choice.tier,       choice.permission_mode};
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
    const auto& r = reply;
    json::Value note = r.queued
                           ? json::Value(
                                 "team is at its worker cap; this assignment starts automatically "
                                 "when a worker reports")
                           : json::Value(nullptr);
    co_return json::to_compact(
        obj({{"worker_session_id", optional_value(r.worker_session_id)},
             {"queued", json::Value(r.queued)},
             {"queue_position",
              r.queue_position ? json::Value(r.queue_position->value) : json::Value(nullptr)},
             {"assignment_id", optional_value(r.assignment_id)},
             {"note", note}}));
  }

  asio::awaitable<Result<std::string>> handoff(const team_tools::TeamHandoffArgs& args) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto prompt, tool_framework::judged(args.prompt));
    KORVEL_CO_ASSIGN_OR_RETURN(auto choice, read_worker_choice(worker_words(args)));
    const auto timeout = node_requests::timeout_ms(tool_framework::given(args.timeout_seconds));
    const ClientMessage::Handoff request{
        context_.team_id, choice.name, std::nullopt, std::move(prompt),
        choice.agent,     choice.role, choice.tier,  choice.permission_mode,
        timeout};
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto reply, co_await node::ask(connection_, request, nullptr, wait_bound(timeout)));
    const auto& r = reply;
    const bool verified =
        r.success == true && r.reported_via == proto::WorkerReportSource::Explicit;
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

  asio::awaitable<Result<std::string>> wait(const team_tools::TeamWaitArgs& args) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto workers,
                               session_ids_of(args.worker_session_ids, "worker_session_ids"));
    const auto timeout = node_requests::timeout_ms(tool_framework::given(args.timeout_seconds));
    const ClientMessage::TeamWait request{context_.team_id, std::move(workers), timeout,
                                          std::nullopt};
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto reply, co_await node::ask(connection_, request, nullptr, wait_bound(timeout)));
    const auto r = reply;

    const ClientMessage::GetTeam get{context_.team_id};
    KORVEL_CO_TRY(co_await connection_.send(ClientMessage{get}));
    json::Value results(nullptr);
    // A list that names another team answers another client's question.
    const node::Accepts about_this_team = node::declared_answers(get);
    auto teams =
        co_await tool_framework::reply_step(connection_, about_this_team, node::reply_timeout());
    if (teams) {
      if (const proto::Team* own =
              node_requests::team_of(context_.team_id, teams->get<M::TeamList>())) {
        const json::Value team = to_json_value(*own);
        if (const json::Value* found = team.as_object().find("worker_results")) results = *found;
      }
    }
    co_return json::to_compact(obj({{"completed_workers", uuid_list(r.completed_workers)},
                                    {"pending_workers", uuid_list(r.pending_workers)},
                                    {"timed_out", json::Value(r.timed_out)},
                                    {"worker_results", results}}));
  }

  asio::awaitable<Result<std::string>> report_result(const team_tools::TeamReportResultArgs& args) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto success, tool_framework::judged(args.success));
    const ClientMessage::ReportWorkerResult request{context_.team_id, context_.session_id, success,
                                                    tool_framework::given(args.result),
                                                    proto::WorkerReportSource::Explicit};
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
    const auto& r = reply;
    co_return fmt::format("result recorded ({}/{} workers reported)", r.reported_count.value,
                          r.total_workers.value);
  }

  asio::awaitable<Result<std::string>> merge(const team_tools::TeamMergeArgs& args) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto workers,
                               session_ids_of(args.worker_session_ids, "worker_session_ids"));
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
      if (!preview.conflicts.empty()) conflicting.push_back(json::Value(preview.branch));
    }
    co_return json::to_pretty(obj({{"target_branch", json::Value(r.target_branch)},
                                   {"dry_run", json::Value(r.dry_run)},
                                   {"entries", json::Value(std::move(entries))},
                                   {"conflicting_branches", json::Value(std::move(conflicting))}}));
  }

  asio::awaitable<Result<std::string>> update(ClientMessage::UpdateTeam fields,
                                              std::string_view answer) {
    const ClientMessage::UpdateTeam request{std::move(fields)};
    KORVEL_CO_TRY(co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
    co_return std::string(answer);
  }

  asio::awaitable<Result<std::string>> summary(const team_tools::TeamSummaryArgs& args) {
    ClientMessage::UpdateTeam fields{};
    fields.team_id = context_.team_id;
    fields.summary = tool_framework::given(args.result);
    co_return co_await update(std::move(fields), "summary recorded; the team stays active");
  }

  asio::awaitable<Result<std::string>> instructions(const team_tools::TeamInstructionsArgs& args) {
    ClientMessage::UpdateTeam fields{};
    fields.team_id = context_.team_id;
    fields.worker_instructions = tool_framework::given(args.worker_instructions);
    fields.leader_instructions = tool_framework::given(args.leader_instructions);
    if (!fields.worker_instructions && !fields.leader_instructions) {
      co_return Error{"pass worker_instructions and/or leader_instructions"};
    }
    co_return co_await update(std::move(fields),
                              "instructions recorded; they ride on every member's next message");
  }

  asio::awaitable<Result<std::string>> refresh_context(
      const team_tools::TeamRefreshContextArgs& args) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto carryover, tool_framework::judged(args.carryover));
    const ClientMessage::RefreshTeamLeader request{context_.team_id, std::move(carryover)};
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
    const auto& r = reply;
    co_return json::to_compact(obj(
        {{"scheduled", json::Value(true)},
         {"leader_session_id", uuid_value(r.leader_session_id)},
         {"restarts_in_ms", json::Value(r.delay_ms)},
         {"note", json::Value("End your turn now. Your conversation is discarded when the timer "
                              "fires; you will wake up with your carryover note and the team's "
                              "standing orders, and nothing else.")}}));
  }

  asio::awaitable<Result<std::string>> models(const team_tools::TeamModelsArgs& args) {
    const ClientMessage::ListAgentModels request{
        tool_framework::given(args.provider), tool_framework::given(args.refresh).value_or(false),
        std::nullopt};
    KORVEL_CO_ASSIGN_OR_RETURN(
        auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
    const auto& r = reply;
    if (r.error) co_return Error{*r.error};
    // The node's records as they are declared, keys not sorted.
    std::string out = "[";
    for (std::size_t i = 0; i < r.models.size(); ++i) {
      if (i > 0) out += ',';
      codec::append_json_text(out, r.models[i]);
    }
    out += ']';
    co_return out;
  }

 private:
  const TeamContext& context_;
  node::NodeConnection& connection_;
};

asio::awaitable<Result<std::string>> dispatch_team_tool_call(
    const std::string& name, const json::Value& arguments,
    const tool_framework::Endpoint& endpoint) {
  if (tool_framework::find_route(team_routes(), name) == nullptr) {
    // A name no team tool has is judged after the team and the connection, as every tool's.
    KORVEL_CO_TRY(read_team_context());
    KORVEL_CO_TRY(co_await tool_framework::connect_daemon_with_context(endpoint));
    co_return Error{"unknown tool: " + name};
  }
  co_return co_await tool_framework::call_routed(team_routes(), name, arguments, endpoint);
}

namespace {

// The step of every team tool: the caller's team from the environment first, then the
// connection, then the tool's body on the call.
template <class Args>
asio::awaitable<Result<std::string>> on_team(
    tool_framework::ToolContext& context, const Args& args,
    asio::awaitable<Result<std::string>> (TeamCall::*body)(const Args&)) {
  KORVEL_CO_ASSIGN_OR_RETURN(auto team, read_team_context());
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto connection, co_await tool_framework::connect_daemon_with_context(context.endpoint));
  TeamCall call(team, connection);
  co_return co_await (call.*body)(args);
}

}  // namespace

}  // namespace korvel::mcp

#include "client/mcp/gen/team_binders.inc"
