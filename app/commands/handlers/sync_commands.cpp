// The commands that answer at once on the calling thread: build facts, the pending shell-open
// request, picked files, the terminal echo probe.

#include "app/commands/gen/app_commands.h"
#include "app/commands/gen/github_commands.h"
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

}  // namespace handlers
}  // namespace korvel::app
