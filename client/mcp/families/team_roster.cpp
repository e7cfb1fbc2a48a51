// The team tools that look the team up: its roster with the caller's own usage and advice
// (team_status), and the models its workers may run (team_models).

#include "client/mcp/families/team_call.h"

#include "client/node_requests/teams.h"
#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"
#include "node/ask.h"
#include "protocol/codec/entry.h"
#include "protocol/team_records.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using namespace team_json;

asio::awaitable<Result<std::string>> TeamCall::status(const team_tools::TeamStatusArgs&) {
  const std::chrono::milliseconds bound = node::reply_timeout();
  KORVEL_CO_ASSIGN_OR_RETURN(auto reply, co_await node_requests::team_roster(
                                             connection_, context_.team_id, nullptr, bound));
  const auto& r = reply;
  // Points into the reply's own member record and is read again when the answer is built, so the
  // reply must not be moved from or changed in between.
  const proto::MemberUsage* usage = nullptr;
  json::Array members;
  json::Array unverified;
  // One pass fills three things: the full roster, the caller's own usage, and the sessions whose
  // result was not stated by the worker itself.
  for (const proto::TeamMember& member : r.members) {
    // A caller missing from the roster, or listed without usage, leaves this null. The answer then
    // has null for both usage and context_advice.
    if (member.session_id == context_.session_id && member.usage) usage = &*member.usage;
    // Such a member still appears in full under members. The extra list lets a leader see at once
    // whose success is unknown.
    if (member.result &&
        member.result->reported_via == proto::WorkerReportSource::StopHookFallback) {
      unverified.push_back(uuid_value(member.session_id));
    }
    members.push_back(to_json_value(member));
  }
  json::Value advice(nullptr);
  if (usage != nullptr && usage->context_pct) {
    const unsigned pct = *usage->context_pct;
    // The two bands meet without a gap: 74 gives the first advice and 75 the second. A share below
    // 60 or above 100 leaves the advice null.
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
  // The legend travels with each answer because its reader is an agent that sees just this text.
  // When a state or report source gains a new word, the legend has to explain it too.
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

asio::awaitable<Result<std::string>> TeamCall::models(const team_tools::TeamModelsArgs& args) {
  // Without a refresh argument the request says false. A provider left out is sent as no value.
  const ClientMessage::ListAgentModels request{tool_framework::given(args.provider),
                                               tool_framework::given(args.refresh).value_or(false),
                                               std::nullopt};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
  const auto& r = reply;
  // This error sits inside a reply that did arrive, so the check on ask above doesn't catch it.
  // Without this line a failed listing would be answered as a list of models.
  if (r.error) co_return Error{*r.error};
  // The node's records as they are declared, keys not sorted.
  std::string out = "[";
  // The array is put together by hand around each record's own text, with a comma before every
  // record but the first. Two models give [a,b] and none gives [].
  for (std::size_t i = 0; i < r.models.size(); ++i) {
    if (i > 0) out += ',';
    codec::append_json_text(out, r.models[i]);
  }
  out += ']';
  co_return out;
}

}  // namespace korvel::mcp
