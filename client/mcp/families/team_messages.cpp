// The team tools that carry messages between members: to one member or all, and the caller's
// inbox.

#include "client/mcp/families/team_call.h"

#include "client/tool_framework/tool_args.h"
#include "core/result/result_try.h"
#include "node/ask.h"
#include "protocol/codec/entry.h"
#include "protocol/team_records.h"

namespace korvel::mcp {

namespace asio = boost::asio;
using namespace team_json;

// A message to the member `to` names, or to every other member when there is no `to`.
asio::awaitable<Result<std::string>> TeamCall::send(
    const tool_framework::Checked<std::string>& message_argument,
    const tool_framework::Checked<std::string>* to_argument) {
  // The arguments are judged before anything is sent, so a refused message or recipient reaches
  // nobody.
  KORVEL_CO_ASSIGN_OR_RETURN(auto message, tool_framework::judged(message_argument));
  std::optional<json::Uuid> to;
  // A null pointer means the call has no recipient by design. A `to` that was given but is refused
  // ends the call, so a mistyped id can't turn into a message to the whole team.
  if (to_argument != nullptr) {
    KORVEL_CO_ASSIGN_OR_RETURN(auto text, tool_framework::judged(*to_argument));
    auto id = json::parse_uuid(text);
    if (!id) co_return Error{"'to' is not a valid UUID", id.error().message};
    to = *id;
  }
  // The sender is the session id from the environment, not an argument, so a member speaks as
  // itself.
  const ClientMessage::RelayTeamMessage request{context_.team_id, context_.session_id, to,
                                                std::move(message)};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
  const auto& d = reply;
  // Members who were not reached do not make the call fail. The answer lists them and adds this
  // note, which is null when the undelivered list is empty.
  json::Value note = d.undelivered.empty() ? json::Value(nullptr)
                                           : json::Value(
                                                 "some members are not running on this node; they "
                                                 "received nothing");
  co_return json::to_compact(obj({{"delivered", uuid_list(d.delivered)},
                                  {"undelivered", uuid_list(d.undelivered)},
                                  {"note", note}}));
}

asio::awaitable<Result<std::string>> TeamCall::send(const team_tools::TeamSendArgs& args) {
  // Not a coroutine itself: it hands on the awaitable of the shared body, which keeps references
  // into `args`. So `args` must live until that awaitable has finished.
  return send(args.message, &args.to);
}

asio::awaitable<Result<std::string>> TeamCall::broadcast(
    const team_tools::TeamBroadcastArgs& args) {
  // The null recipient is what makes this a broadcast.
  return send(args.message, nullptr);
}

asio::awaitable<Result<std::string>> TeamCall::inbox(const team_tools::TeamInboxArgs& args) {
  const ClientMessage::GetTeamInbox request{context_.team_id, context_.session_id,
                                            tool_framework::given(args.since_seq)};
  KORVEL_CO_ASSIGN_OR_RETURN(
      auto reply, co_await node::ask(connection_, request, nullptr, node::reply_timeout()));
  const auto& r = reply;
  json::Array messages;
  for (const auto& entry : r.messages) messages.push_back(to_json_value(entry));
  // next_seq is passed on as the node gave it, also when there are no messages.
  co_return json::to_compact(
      obj({{"messages", json::Value(std::move(messages))}, {"next_seq", json::Value(r.next_seq)}}));
}

}  // namespace korvel::mcp
