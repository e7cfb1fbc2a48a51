// The connected node's watch tokens: creating one (its secret is shown once, in the answer),
// listing them and revoking one. Each waits up to 15 seconds for the node's answer.

#include "app/commands/gen/watch_tokens_commands.h"
#include "app/commands/node_request.h"
#include "app/state/app_state.h"
#include "protocol/cluster.h"

namespace korvel::app {
namespace {

using C = proto::ClientMessage;

constexpr auto kWatchTokenLimit = std::chrono::seconds(15);

Answer ask(AppState& state, ReplySlot& slot, const C& request) {
  ReplyWait wait{[&](WaiterSender sender) { slot.put(std::move(sender)); },
                 [&] { slot.clear(); },
                 kWatchTokenLimit,
                 "timed out waiting for the node's watch tokens",
                 "watch token reply channel closed",
                 true,
                 false};
  auto reply = send_and_wait(state, request, wait);
  if (!reply) return Answer::error(std::move(reply).error());
  return json_answer(*reply);
}

}  // namespace

namespace handlers {

Answer run(const desktop::WatchTokenCreateArgs& args, CommandContext& context) {
  auto answer = ask(context.state, context.state.watch_token_created_reply,
                    C{C::CreateWatchToken{args.label, args.scopes, args.expires_at}});
  if (answer.kind != Answer::Kind::json) return answer;
  // {"token":..., "secret":...} in that order, whatever order the reply object holds.
  auto reply = json::parse_value(answer.text);
  if (!reply) return answer;
  const json::Object& created = reply->as_object();
  return Answer::json_text("{\"token\":" + json::to_compact(*created.find("token")) +
                           ",\"secret\":" + json::to_compact(*created.find("secret")) + "}");
}

Answer run(const desktop::WatchTokensListArgs&, CommandContext& context) {
  return ask(context.state, context.state.watch_tokens_reply, C{C::ListWatchTokens{}});
}

Answer run(const desktop::WatchTokenRevokeArgs& args, CommandContext& context) {
  return ask(context.state, context.state.watch_tokens_reply,
             C{C::RevokeWatchToken{args.token_id}});
}

}  // namespace handlers
}  // namespace korvel::app
