// The file manager's menu: whether it is installed, and installing or removing it. Its files lie
// in this user's data folder, which may be on a network mount whose server went away: each look
// and each change runs in a call on a named path, so a folder that does not answer holds no
// worker and the command answers in words by its deadline.

#include "app/commands/gen/explorer_menu_commands.h"
#include "app/log/app_log.h"
#include "app/shell/shell_open.h"
#include "app/state/app_state.h"
#include "app/waits/named_path_waits.h"

namespace korvel::app::handlers {

Answer run(const desktop::SetExplorerMenuArgs& args, WaitingCommand& context) {
  auto menu = FileManagerMenu::for_this_user();
  if (!menu)
    return Answer::error("could not find the file manager's action folder: HOME is not set");
  auto changed = named_path_call<Unit>(
      context.state.named_paths, context.scope, kNamedPathWorkLimit,
      [menu = std::move(*menu), enabled = args.enabled] { return menu.change(enabled); });
  if (!changed) return Answer::error(changed.error().full_text());
  context.log.log(LogLevel::info, "korvel_app_lib::commands::explorer_menu",
                  "Explorer menu updated", {{"enabled", args.enabled ? "true" : "false"}});
  return Answer::null();
}

Answer run(const desktop::ExplorerMenuStatusArgs&, WaitingCommand& context) {
  auto menu = FileManagerMenu::for_this_user();
  if (!menu) return Answer::json_text("false");
  auto installed =
      named_path_call<bool>(context.state.named_paths, context.scope, kNamedPathLookLimit,
                            [menu = std::move(*menu)] { return Result<bool>(menu.installed()); });
  if (!installed) return Answer::error(installed.error().full_text());
  return Answer::json_text(*installed ? "true" : "false");
}

}  // namespace korvel::app::handlers
