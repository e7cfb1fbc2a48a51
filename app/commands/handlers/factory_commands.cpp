// The factory command that does more than send its request: creating a share waits for the
// node's reply, which alone holds the invitation link.

#include "app/commands/gen/factory_commands.h"
#include "app/commands/node_request.h"
#include "protocol/factory.h"
#include "protocol/factory_cards.h"
#include "protocol/json/text_writer.h"

namespace korvel::app::handlers {
namespace {

// {"share": ..., "link": ...} in that order, the share in its record's own key order.
Answer share_answer(const json::Value& reply) {
  const json::Value* share =
      reply.kind() == json::Kind::Object ? reply.as_object().find("share") : nullptr;
  const json::Value* link =
      reply.kind() == json::Kind::Object ? reply.as_object().find("link") : nullptr;
  std::string out = "{\"share\":";
  if (share) {
    Answer written = record_answer<proto::FactoryShare>(*share);
    if (written.kind != Answer::Kind::json) return written;
    out += written.text;
  } else {
    out += "null";
  }
  out += ",\"link\":";
  json::append_compact(out, link ? *link : json::Value());
  return Answer::json_text(out + "}");
}

}  // namespace

Answer run(const desktop::FactoryCreateShareArgs& args, CommandContext& context) {
  proto::ClientMessage::CreateFactoryShare request{};
  request.name = args.name;
  request.label = args.label;
  request.account_ids = args.account_ids;
  request.project_ids = args.project_ids;
  request.partner_users = args.partner_users;
  request.expires_secs = args.expires_secs;
  request.node_id = args.node_id;
  request.request_id = args.request_id;
  auto reply = desktop::await_factory_create_share_reply(context, args.request_id,
                                                         proto::ClientMessage{std::move(request)});
  if (!reply) return Answer::error(std::move(reply).error());
  return share_answer(*reply);
}

}  // namespace korvel::app::handlers
