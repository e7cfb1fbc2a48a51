// The note commands that do more than send their request: the direction of a vault's
// synchronisation is one of three exact words, and a note is saved onto this machine window by
// window.

#include <filesystem>

#include "app/commands/file_transfer.h"
#include "app/commands/gen/notes_commands.h"
#include "app/commands/node_request.h"
#include "protocol/json/text_writer.h"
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

Answer run(const desktop::NoteDownloadToDownloadsArgs& args, CommandContext& context) {
  auto saved = download_into_downloads_dir(TransferEnv{context.state, context.shell}, args.filename,
                                           source::Note{args.path, args.node_id, args.vault_id});
  if (!saved) return Answer::error(std::move(saved.error().message));
  return Answer::json_text(json::quoted(saved->string()));
}

Answer run(const desktop::NoteDownloadToPathArgs& args, CommandContext& context) {
  auto saved = download_node_file_to_path(TransferEnv{context.state, context.shell},
                                          source::Note{args.path, args.node_id, args.vault_id},
                                          args.dest_path);
  if (!saved) return Answer::error(std::move(saved.error().message));
  return Answer::null();
}

}  // namespace korvel::app::handlers
