// The team tools that change the team's records: its summary, its standing instructions, and
// the leader's fresh start with a carryover note.

#include "client/mcp/families/team_call.h"

#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"
#include "node/ask.h"
#include "protocol/codec/entry.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using namespace team_json;

// The common last step of summary and instructions. `answer` is a view held while the node is
// awaited, so its text must outlive this coroutine; both callers pass literals.
asio::awaitable<Result<std::string>> TeamCall::update(ClientMessage::UpdateTeam fields,
                                                      std::string_view answer) {
  const ClientMessage::UpdateTeam request{std::move(fields)};
  // Just the success of the exchange matters. The reply's content is dropped, and a failure
  // returns before the answer can claim that anything was recorded.
  KORVEL_CO_TRY(co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
  co_return std::string(answer);
}

asio::awaitable<Result<std::string>> TeamCall::summary(const team_tools::TeamSummaryArgs& args) {
  // Value initialisation leaves the fields this tool doesn't set at their defaults, so the request
  // carries the summary and no instructions.
  ClientMessage::UpdateTeam fields{};
  fields.team_id = context_.team_id;
  // A result left out is not refused here, unlike the empty call that instructions turns away.
  fields.summary = tool_framework::given(args.result);
  co_return co_await update(std::move(fields), "summary recorded; the team stays active");
}

asio::awaitable<Result<std::string>> TeamCall::instructions(
    const team_tools::TeamInstructionsArgs& args) {
  ClientMessage::UpdateTeam fields{};
  fields.team_id = context_.team_id;
  fields.worker_instructions = tool_framework::given(args.worker_instructions);
  fields.leader_instructions = tool_framework::given(args.leader_instructions);
  // One of the two texts is enough. With neither, the call ends before a request is made, since
  // there would be nothing to record.
  if (!fields.worker_instructions && !fields.leader_instructions) {
    co_return Error{"pass worker_instructions and/or leader_instructions"};
  }
  co_return co_await update(std::move(fields),
                            "instructions recorded; they ride on every member's next message");
}

asio::awaitable<Result<std::string>> TeamCall::refresh_context(
    const team_tools::TeamRefreshContextArgs& args) {
  // The carryover note is judged first, so a refused one ends the call with no restart requested.
  KORVEL_CO_ASSIGN_OR_RETURN(auto carryover, tool_framework::judged(args.carryover));
  const ClientMessage::RefreshTeamLeader request{context_.team_id, std::move(carryover)};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
  const auto& r = reply;
  // `scheduled` can be a constant because a failed request has already returned above. The delay
  // and the leader's id come from the node's reply.
  co_return json::to_compact(
      obj({{"scheduled", json::Value(true)},
           {"leader_session_id", uuid_value(r.leader_session_id)},
           {"restarts_in_ms", json::Value(r.delay_ms)},
           {"note", json::Value("End your turn now. Your conversation is discarded when the timer "
                                "fires; you will wake up with your carryover note and the team's "
                                "standing orders, and nothing else.")}}));
}

}  // namespace korvel::mcp
