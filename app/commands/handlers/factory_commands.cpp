// The factory commands that do more than send their request: the desktop application edits
// checklists and comments as the card's owner, with the person acting beside; creating a share
// waits for the node's reply, which alone holds the invitation link.

#include "app/commands/gen/factory_commands.h"
#include "app/commands/node_request.h"
#include "protocol/factory.h"
#include "protocol/factory_cards.h"
#include "protocol/json/text_writer.h"

namespace korvel::app::handlers {
namespace {

proto::FactoryHolder card_owner() {
  return proto::FactoryHolder{proto::FactoryHolder::Owner{}};
}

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

Answer run(const desktop::FactoryEditChecklistArgs& args, CommandContext& context) {
  proto::ClientMessage::EditFactoryChecklist request{};
  request.card_id = args.card_id;
  request.op = args.op;
  request.by = card_owner();
  request.person = args.person;
  request.request_id = args.request_id;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

Answer run(const desktop::FactoryAddCardCommentArgs& args, CommandContext& context) {
  proto::ClientMessage::AddFactoryCardComment request{};
  request.card_id = args.card_id;
  request.text = args.text;
  request.by = card_owner();
  request.person = args.person;
  request.request_id = args.request_id;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

}  // namespace korvel::app::handlers
