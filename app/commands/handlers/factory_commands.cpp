// The factory card commands that add what the front end does not give: the desktop application
// edits checklists and comments as the card's owner, and the person acting travels beside.

#include "app/commands/gen/factory_commands.h"
#include "app/commands/node_request.h"
#include "protocol/factory_cards.h"

namespace korvel::app::handlers {
namespace {

proto::FactoryHolder card_owner() {
  return proto::FactoryHolder{proto::FactoryHolder::Owner{}};
}

}  // namespace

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
