// The one note command that checks its arguments beyond their types before it sends: the
// direction of a vault's synchronisation is one of three exact words.

#include "app/commands/gen/notes_commands.h"
#include "app/commands/node_request.h"
#include "protocol/notes.h"

namespace korvel::app::handlers {
namespace {

std::optional<proto::NotesSyncDirection> sync_direction(std::string_view text) {
  if (text == "pull") return proto::NotesSyncDirection::Pull;
  if (text == "push") return proto::NotesSyncDirection::Push;
  if (text == "both") return proto::NotesSyncDirection::Both;
  return std::nullopt;
}

}  // namespace

Answer run(const desktop::SyncNotesArgs& args, CommandContext& context) {
  auto direction = sync_direction(args.direction);
  if (!direction) return Answer::error("invalid sync direction: " + args.direction);
  proto::ClientMessage::SyncNotes request{};
  request.direction = *direction;
  request.node_id = args.node_id;
  request.vault_id = args.vault_id;
  return send_request(context, proto::ClientMessage{std::move(request)});
}

}  // namespace korvel::app::handlers
