// The connected node's watch tokens: creating one (its secret is shown once, in the answer),
// listing them and revoking one. Each waits for the node's answer as its declaration says.

#include "app/commands/gen/watch_tokens_commands.h"
#include "app/commands/node_request.h"
#include "protocol/cluster.h"

namespace korvel::app {
namespace {

using C = proto::ClientMessage;

Answer token_list(Result<json::Value, std::string> reply) {
  if (!reply) return Answer::error(std::move(reply).error());
  return record_answer<std::vector<proto::WatchTokenInfo>>(*reply);
}

}  // namespace

namespace handlers {

Answer run(const desktop::WatchTokenCreateArgs& args, CommandContext& context) {
  auto reply = desktop::await_watch_token_create_reply(
      context, C{C::CreateWatchToken{args.label, args.scopes, args.expires_at}});
  if (!reply) return Answer::error(std::move(reply).error());
  // {"token":..., "secret":...} in that order, the token in its record's own key order.
  const json::Object& created = reply->as_object();
  const Answer token = record_answer<proto::WatchTokenInfo>(*created.find("token"));
  if (token.kind != Answer::Kind::json) return token;
  return Answer::json_text("{\"token\":" + token.text +
                           ",\"secret\":" + json::to_compact(*created.find("secret")) + "}");
}

Answer run(const desktop::WatchTokensListArgs&, CommandContext& context) {
  return token_list(desktop::await_watch_tokens_list_reply(context, C{C::ListWatchTokens{}}));
}

Answer run(const desktop::WatchTokenRevokeArgs& args, CommandContext& context) {
  return token_list(
      desktop::await_watch_token_revoke_reply(context, C{C::RevokeWatchToken{args.token_id}}));
}

}  // namespace handlers
}  // namespace korvel::app
