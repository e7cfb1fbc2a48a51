// Files chosen on this machine with the system's open-file dialog: whole in one byte bundle, or
// as paths the application remembers.

#include "app/commands/gen/app_commands.h"
#include "app/shell/device_files.h"
#include "app/shell/dialog_wait.h"
#include "app/shell/shell.h"

namespace korvel::app {
namespace {

// "photos" asks for the dialog's image mode; anything else (letter case counts) for documents.
bool photo_mode(const std::string& kind) {
  return kind == "photos";
}

}  // namespace

namespace handlers {

Answer run(const desktop::PickDeviceFilesArgs& args, WaitingCommand& c, const AppOwners&) {
  auto picked = await_picked_files(c.scope, c.shell, photo_mode(args.kind));
  if (!picked) return Answer::error("file picker task failed: " + picked.error().full_text());
  if (!*picked && c.scope.waits().ended()) return Answer::error(*c.scope.waits().end_text());
  if (!*picked) return Answer::bytes({});
  auto bundle = read_device_file_bundle(**picked);
  if (!bundle) return Answer::error(bundle.error().full_text());
  return Answer::bytes(std::move(*bundle));
}

Answer run(const desktop::PickDeviceFilePathsArgs& args, WaitingCommand& c,
           const AppOwners& owners) {
  auto picked = await_picked_files(c.scope, c.shell, photo_mode(args.kind));
  if (!picked) return Answer::error("file picker task failed: " + picked.error().full_text());
  if (!*picked && c.scope.waits().ended()) return Answer::error(*c.scope.waits().end_text());
  if (!*picked) return Answer::json_text("[]");
  auto listed = picked_device_files_json(
      **picked, [&](const std::string& path) { owners.picked_files.add(path); });
  if (!listed) return Answer::error(listed.error().full_text());
  return Answer::json_text(std::move(*listed));
}

}  // namespace handlers
}  // namespace korvel::app
