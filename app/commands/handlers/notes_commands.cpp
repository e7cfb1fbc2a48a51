// The note commands that do more than send their request: a note is saved onto this machine
// chunk by chunk.

#include <filesystem>

#include "app/commands/file_transfer.h"
#include "app/commands/gen/notes_commands.h"
#include "app/commands/node_request.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "core/files/path_text.h"
#include "protocol/json/text_writer.h"
#include "protocol/notes.h"

namespace korvel::app::handlers {

// Saves a note from a node onto this machine, either under a file name in the downloads folder or
// at a path the caller names. Both commands describe the note as a source::Note and leave the
// transfer to the shared file-transfer functions.
Answer run(const desktop::NoteDownloadToDownloadsArgs& args, WaitingCommand& context,
           const NotesOwners& owners) {
  auto saved = download_into_downloads_dir(
      TransferEnv{context.scope, owners.connection, owners.store_locks, context.shell,
                  context.state.named_paths},
      args.filename, source::Note{args.path, args.node_id, args.vault_id});
  if (!saved) return Answer::error(std::move(saved.error().message));
  // The caller gave only a file name, so the answer tells the path the note was saved at.
  return Answer::json_text(json::quoted(files::path_utf8(*saved)));
}

// Takes the destination from the caller, so success is answered null: there is no path left to
// report.
Answer run(const desktop::NoteDownloadToPathArgs& args, WaitingCommand& context,
           const NotesOwners& owners) {
  auto saved = download_node_file_to_named_path(
      TransferEnv{context.scope, owners.connection, owners.store_locks, context.shell,
                  context.state.named_paths},
      source::Note{args.path, args.node_id, args.vault_id}, args.dest_path);
  if (!saved) return Answer::error(std::move(saved.error().message));
  return Answer::null();
}

}  // namespace korvel::app::handlers
