// The commands that answer at once on the calling thread: build facts, the pending shell-open
// request, picked files, the terminal echo probe, the file manager's menu.

#include "app/commands/gen/app_commands.h"
#include "app/commands/gen/explorer_menu_commands.h"
#include "app/commands/gen/github_commands.h"
#include "app/log/app_log.h"
#include "app/shell/shell_open.h"
#include "core/build_info.h"

namespace korvel::app {
namespace {

constexpr std::string_view kBuildDate = "2026-12-14T00:33:35Z";
constexpr std::string_view kPlatform = "windows-x64";
constexpr std::string_view kArtifactKind = "app_installer";

}  // namespace

namespace handlers {

Answer run(const desktop::GetAppVersionArgs&, CallingThreadCommand&, const AppOwners&) {
  return Answer::json_text(json::quoted(build_info::kVersion));
}
Answer run(const desktop::GetAppBuildDateArgs&, CallingThreadCommand&, const AppOwners&) {
  return Answer::json_text(json::quoted(kBuildDate));
}
Answer run(const desktop::GetAppPlatformArgs&, CallingThreadCommand&, const AppOwners&) {
  return Answer::json_text(json::quoted(kPlatform));
}
Answer run(const desktop::GetAppArtifactKindArgs&, CallingThreadCommand&, const AppOwners&) {
  return Answer::json_text(json::quoted(kArtifactKind));
}

Answer run(const desktop::TakeShellOpenArgs&, CallingThreadCommand& context, const AppOwners&) {
  std::lock_guard lock(context.shell_open.mutex);
  auto pending = std::move(context.shell_open.pending);
  context.shell_open.pending.reset();
  return pending ? Answer::json_text(pending->to_json()) : Answer::null();
}

Answer run(const desktop::ReleasePickedDeviceFileArgs& args, CallingThreadCommand&,
           const AppOwners& owners) {
  if (!owners.picked_files.release(args.path)) {
    return Answer::error("not a picked file: " + args.path);
  }
  return Answer::null();
}

Answer run(const desktop::SetTerminalLatencyProbeArgs& args, CallingThreadCommand&,
           const AppOwners& owners) {
  owners.echo.set_enabled(args.enabled);
  return Answer::null();
}

Answer run(const desktop::SetExplorerMenuArgs& args, CallingThreadCommand& context) {
  auto menu = FileManagerMenu::for_this_user();
  if (!menu)
    return Answer::error("could not find the file manager's action folder: HOME is not set");
  auto changed = args.enabled ? menu->install() : menu->remove();
  if (!changed) return Answer::error(changed.error().full_text());
  if (auto recorded = menu->write_opt_out(!args.enabled); !recorded) {
    return Answer::error(recorded.error().full_text());
  }
  context.log.log(LogLevel::info, "korvel_app_lib::commands::explorer_menu",
                  "Explorer menu updated", {{"enabled", args.enabled ? "true" : "false"}});
  return Answer::null();
}

Answer run(const desktop::ExplorerMenuStatusArgs&, CallingThreadCommand&) {
  auto menu = FileManagerMenu::for_this_user();
  return Answer::json_text(menu && menu->installed() ? "true" : "false");
}

}  // namespace handlers
}  // namespace korvel::app
