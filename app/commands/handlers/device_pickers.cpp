// Files chosen on this machine with the system's open-file dialog: whole in one byte bundle, or
// as paths the application remembers.

#include "app/api/answer_bounds.h"
#include "app/commands/gen/app_commands.h"
#include "app/shell/device_files.h"
#include "app/shell/dialog_wait.h"
#include "app/shell/shell.h"
#include "app/state/app_state.h"
#include "app/waits/named_path_waits.h"
#include "app/waits/wait_scope.h"

namespace korvel::app {
namespace {

// "photos" asks for the dialog's image mode; anything else (letter case counts) for documents.
bool photo_mode(const std::string& kind) {
  return kind == "photos";
}

// The application's end closes an open picker with the end's own words: that is the end cutting
// the command short, answered as every such command is, whether or not the end has reached the
// command's scope by then.
Answer picker_failed(const Error& error) {
  if (error.is(WaitFailure::application_closing)) return Answer::error(error.full_text());
  return Answer::error("file picker task failed: " + error.full_text());
}

}  // namespace

namespace handlers {

Answer run(const desktop::PickDeviceFilesArgs& args, WaitingCommand& c, const AppOwners&) {
  auto picked = await_picked_files(c.scope, c.shell, photo_mode(args.kind));
  if (!picked) return picker_failed(picked.error());
  if (!*picked && c.scope.waits().ended()) return Answer::error(*c.scope.waits().end_text());
  if (!*picked) return Answer::bytes({});
  // The picked files are read through the calls on named paths: one may lie on a file system
  // that stopped answering.
  auto bundle = named_path_call<std::string>(
      c.state.named_paths, c.scope, kNamedPathWorkLimit,
      [paths = std::move(**picked)] { return read_device_file_bundle(paths); });
  if (!bundle) return Answer::error(bundle.error().full_text());
  return Answer::bytes(std::move(*bundle));
}

Answer run(const desktop::PickDeviceFilePathsArgs& args, WaitingCommand& c,
           const AppOwners& owners) {
  auto picked = await_picked_files(c.scope, c.shell, photo_mode(args.kind));
  if (!picked) return picker_failed(picked.error());
  if (!*picked && c.scope.waits().ended()) return Answer::error(*c.scope.waits().end_text());
  if (!*picked) return Answer::json_text("[]");
  if (auto past = desktop::past_answer_bound(
          (*picked)->size(), desktop::kPickDeviceFilePathsAnswerMaxItems, "picked files")) {
    return Answer::error(std::move(*past));
  }
  // Looked at through the calls on named paths; the paths looked at before any failure are
  // remembered once the look answered.
  struct Listed {
    Result<std::string> json = std::string();
    std::vector<std::string> kept;
  };
  auto listed = named_path_call<Listed>(
      c.state.named_paths, c.scope, kNamedPathLookLimit,
      [paths = std::move(**picked)]() -> Result<Listed> {
        Listed found;
        found.json = picked_device_files_json(
            paths, [&](const std::string& path) { found.kept.push_back(path); });
        return found;
      });
  if (!listed) return Answer::error(listed.error().full_text());
  for (const std::string& path : listed->kept) owners.picked_files.add(path);
  if (!listed->json) return Answer::error(listed->json.error().full_text());
  return Answer::json_text(std::move(*listed->json));
}

}  // namespace handlers
}  // namespace korvel::app
